/**
 * Making the native store view of one load: measured over the surface (or parked while a layer
 * covers the content), listened to from before it exists, readied once it stands. A creation that
 * fails, times out or throws falls back to the iframe; one that a newer load, a deactivation or a
 * removal overtook gives its view up.
 */
import { closeStaleStoreWebviews } from '@/components/embed/closeStaleStoreWebviews'
import { describeFailure, logCreationFailure } from '@/components/embed/diagnostics'
import { formatRect, hasBlockingOverlay, type SurfaceRect } from '@/components/embed/surfacePlacement'
import { isDesktopShell } from '@/platform/bridge'
import type { Load } from '@/utils/latestOnly'
import type { NativeStoreView } from './useNativeStoreView'
import type { StorePageDisplay } from './useStorePageDisplay'
import type { StorePlacement } from './useStorePlacement'
import type { StoreViewEvents } from './useStoreViewEvents'

const UNIT = '[VlOfficialEmbed]'

export interface StoreViewCreationOptions {
  native: NativeStoreView
  placement: StorePlacement
  events: StoreViewEvents
  display: StorePageDisplay
  /** The address to show; empty for none. */
  embedUrl: () => string
  /** The page's title (for diagnostics). */
  title: () => string
  canUseNativeWebview: () => boolean
  /** Whether the host is active (mounted and not deactivated). */
  isActive: () => boolean
  /** A new label for a view of `url`; never the same twice. */
  makeLabel: (url: string) => string
  /** Ends the current view. */
  destroyView: () => Promise<void>
}

export function useStoreViewCreation(options: StoreViewCreationOptions) {
  const { native, placement, display } = options

  function logFailure(title: string, failure: unknown, rect: SurfaceRect | null): void {
    logCreationFailure(title, failure, { isDesktopShell: isDesktopShell(), url: options.embedUrl(), title: options.title(), rect: formatRect(rect) })
  }

  async function fallBackToIframe(failure: unknown): Promise<void> {
    const closing = options.destroyView()
    display.showIframe()
    console.warn(`${UNIT} Falling back to iframe after native webview failure.`, describeFailure(failure))
    await closing
  }

  /** Creates the native view of this load; false when it did not come to stand. */
  async function create(load: Load): Promise<boolean> {
    const isStale = () => !options.isActive() || load.isStale()
    if (isStale()) return false

    const overlayVisible = hasBlockingOverlay()
    const rect = placement.measureSurface()
    if (!options.canUseNativeWebview() || !options.embedUrl() || !rect) {
      console.info(`${UNIT} Native webview creation skipped.`, {
        canUseNativeWebview: options.canUseNativeWebview(),
        url: options.embedUrl(),
        rect: formatRect(rect),
      })
      return false
    }

    let created: ReturnType<typeof native.create> | null = null
    try {
      const api = await native.loadPageApi()
      if (isStale()) return false

      const url = options.embedUrl()
      const label = options.makeLabel(url)
      await closeStaleStoreWebviews({ exceptLabel: label })
      if (isStale()) return false

      // Listening starts before the view exists: a page that fails at once is reported at once.
      const currentWindow = api.window.getCurrentWindow()
      const subscriptions = await options.events.listenFor(currentWindow, label)
      if (isStale()) {
        native.release(subscriptions)
        return false
      }
      const view = native.create(api, currentWindow, label, url, rect, overlayVisible, subscriptions)
      created = view

      const outcome = await native.waitForCreation(view, label)
      // Whatever the outcome, a creation that was overtaken meanwhile gives its view up.
      if (isStale() || !native.isCurrent(view)) {
        await native.drop(view)
        return false
      }
      if (!outcome.ok) {
        logFailure('Native webview create failed', outcome.failure, rect)
        await fallBackToIframe(outcome.failure)
        return false
      }

      await native.prepare(view, label, placement.schedulePlacementSync)
      if (isStale() || !native.isCurrent(view)) {
        await native.drop(view)
        return false
      }

      console.info(`${UNIT} Native webview created:`, label)
      display.showPage()
      placement.schedulePlacementSync()
      return true
    } catch (error) {
      if (isStale()) {
        if (created) await native.drop(created)
        return false
      }
      logFailure('Native webview setup threw', error, rect)
      await fallBackToIframe(error)
      return false
    }
  }

  return { create }
}
