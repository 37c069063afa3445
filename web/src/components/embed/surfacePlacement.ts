/**
 * Where the native web view belongs: the surface element's rectangle in logical pixels, and
 * whether a layer that covers the content is showing (a native view is drawn above the page, so
 * it must make room for them).
 */
import { BLOCKING_LAYER_CLASS, BLOCKING_LAYER_SELECTOR } from '@/components/shared/blockingLayers'

export interface SurfaceRect {
  x: number
  y: number
  width: number
  height: number
}

/** Shown, not invisible, not fully transparent, and taking up room on the screen. */
export function isElementVisible(element: Element): boolean {
  const style = window.getComputedStyle(element)
  if (style.display === 'none' || style.visibility === 'hidden') return false
  if (style.opacity !== '' && Number(style.opacity) === 0) return false
  const box = element.getBoundingClientRect()
  return box.width > 0 && box.height > 0
}

/**
 * A layer of our own counts from the moment it is displayed (its opening animation starts fully
 * transparent and changes no attribute an observer would see); the UI kit's layers count while
 * they are visible.
 */
function isLayerShown(element: Element): boolean {
  if (!element.classList.contains(BLOCKING_LAYER_CLASS)) return isElementVisible(element)
  const style = window.getComputedStyle(element)
  return style.display !== 'none' && style.visibility !== 'hidden'
}

export function hasBlockingOverlay(doc: Document = document): boolean {
  return Array.from(doc.querySelectorAll(BLOCKING_LAYER_SELECTOR)).some(isLayerShown)
}

export function formatRect(rect: SurfaceRect | null): string {
  return rect ? `${rect.width}x${rect.height}` : 'none'
}

/** The surface's rounded rectangle in the viewport, or null (each reason logged). */
export function getSurfaceRect(
  surface: HTMLElement | null | undefined,
  root: HTMLElement | null | undefined,
  options: { ignoreOverlays?: boolean } = {},
): SurfaceRect | null {
  if (!surface || !root) {
    console.warn('[VlOfficialEmbed] Surface element not found')
    return null
  }
  if (!surface.isConnected || surface.getClientRects().length === 0) {
    console.warn('[VlOfficialEmbed] Surface element is hidden')
    return null
  }
  if (!options.ignoreOverlays && hasBlockingOverlay(surface.ownerDocument)) {
    console.warn('[VlOfficialEmbed] Blocking overlay detected, hiding native webview')
    return null
  }
  for (const element of [root, surface]) {
    const style = window.getComputedStyle(element)
    if (style.display === 'none' || style.visibility === 'hidden') {
      console.warn('[VlOfficialEmbed] Surface element is not visible')
      return null
    }
  }
  const box = surface.getBoundingClientRect()
  const width = Math.round(box.width)
  const height = Math.round(box.height)
  if (width <= 0 || height <= 0) {
    console.warn('[VlOfficialEmbed] Surface rect too small:', width, height)
    return null
  }
  return { x: Math.round(box.left), y: Math.round(box.top), width, height }
}
