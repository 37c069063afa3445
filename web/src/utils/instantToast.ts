/**
 * A small toast that appears at once, either centred in the window or just above the element that
 * was pressed. Only one exists at a time; a new one replaces the old and restarts the timer.
 */

import { isStoreViewShown } from '@/components/shared/blockingLayers'

export const INSTANT_TOAST_ID = 'app-instant-toast'
export const INSTANT_TOAST_DURATION_MS = 1600
const EDGE_MARGIN_PX = 24
const TOP_MARGIN_PX = 16
const GAP_ABOVE_TARGET_PX = 12

export interface InstantToastOptions {
  duration?: number
  target?: Element | null
}

let removalTimer: ReturnType<typeof setTimeout> | null = null

function targetBox(target: Element | null | undefined): DOMRect | null {
  if (!target || typeof (target as Element).getBoundingClientRect !== 'function') return null
  try {
    return target.getBoundingClientRect()
  } catch {
    return null
  }
}

export interface ToastPlacement {
  left: string
  top: string
  transform: string
}

/**
 * Where the toast goes: centred, or centred above the target and kept inside the window. Without
 * a target while a store view covers the middle of the content, it goes to the top edge instead.
 */
export function instantToastPlacement(
  box: Pick<DOMRect, 'left' | 'top' | 'width'> | null,
  viewportWidth: number,
  storeViewShown = false,
): ToastPlacement {
  if (!box && storeViewShown) return { left: '50%', top: `${TOP_MARGIN_PX}px`, transform: 'translate(-50%, 0)' }
  if (!box) return { left: '50%', top: '50%', transform: 'translate(-50%, -50%)' }
  const upper = Math.max(EDGE_MARGIN_PX, viewportWidth - EDGE_MARGIN_PX)
  const x = Math.min(Math.max(box.left + box.width / 2, EDGE_MARGIN_PX), upper)
  const y = Math.max(box.top - GAP_ABOVE_TARGET_PX, TOP_MARGIN_PX)
  return { left: `${x}px`, top: `${y}px`, transform: 'translate(-50%, -100%)' }
}

export function showInstantToast(message: string, options?: number | InstantToastOptions): HTMLElement {
  const duration =
    typeof options === 'number' ? options : typeof options?.duration === 'number' ? options.duration : INSTANT_TOAST_DURATION_MS
  const target = typeof options === 'object' && options !== null ? options.target : null
  const placement = instantToastPlacement(targetBox(target), window.innerWidth, isStoreViewShown())

  document.getElementById(INSTANT_TOAST_ID)?.remove()
  if (removalTimer !== null) {
    clearTimeout(removalTimer)
    removalTimer = null
  }

  const toast = document.createElement('div')
  toast.id = INSTANT_TOAST_ID
  toast.textContent = message
  toast.setAttribute('role', 'status')
  Object.assign(toast.style, {
    position: 'fixed',
    left: placement.left,
    top: placement.top,
    transform: placement.transform,
    zIndex: '2147483647',
    maxWidth: `calc(100vw - ${EDGE_MARGIN_PX * 2}px)`,
    padding: '10px 16px',
    borderRadius: '8px',
    background: 'rgba(23, 24, 26, 0.92)',
    color: 'var(--vl-on-primary)',
    fontSize: '14px',
    fontWeight: '500',
    lineHeight: '20px',
    textAlign: 'center',
    whiteSpace: 'nowrap',
    boxShadow: '0 10px 28px rgba(15, 23, 42, 0.22)',
    pointerEvents: 'none',
  } satisfies Partial<CSSStyleDeclaration>)
  document.body.appendChild(toast)

  removalTimer = setTimeout(() => {
    toast.remove()
    removalTimer = null
  }, duration)
  return toast
}
