/**
 * Closes store child web views: every one whose label begins "vl-official-" (the desktop ones
 * included), except the one named. The page host calls it before each creation, so at most one
 * store web view exists; the route guard calls it when the member leaves the home view.
 */
import { isDesktopShell, loadWebviewApi } from '@/platform/bridge'
import { describeError } from '@/utils/log'
import { STORE_LABEL_PREFIX } from './storeUrl'

export interface CloseStaleStoreWebviewsOptions {
  exceptLabel?: string
}

/** Off-screen parking place of a native web view, in logical pixels. */
export const PARKING_POSITION = { x: -99999, y: -99999 } as const
export const PARKING_SIZE = { width: 1, height: 1 } as const

// The desktop prefix begins with the store prefix, so one test covers both.
function isStoreLabel(label: string): boolean {
  return label.startsWith(STORE_LABEL_PREFIX)
}

type WebviewApi = Awaited<ReturnType<typeof loadWebviewApi>>
type StoreWebview = Awaited<ReturnType<WebviewApi['getAllWebviews']>>[number]

async function closeStaleWebview(api: WebviewApi, view: StoreWebview): Promise<void> {
  try {
    await view.hide()
  } catch (error) {
    console.warn('[VL WebView cleanup] Failed to hide stale webview.', view.label, describeError(error))
  }
  try {
    await view.setAutoResize(false)
    await Promise.all([
      view.setPosition(new api.LogicalPosition(PARKING_POSITION.x, PARKING_POSITION.y)),
      view.setSize(new api.LogicalSize(PARKING_SIZE.width, PARKING_SIZE.height)),
    ])
  } catch (error) {
    console.warn('[VL WebView cleanup] Failed to move stale webview offscreen.', view.label, describeError(error))
  }
  try {
    await view.close()
  } catch (error) {
    console.warn('[VL WebView cleanup] Failed to close stale webview.', view.label, describeError(error))
  }
}

export async function closeStaleStoreWebviews(options: CloseStaleStoreWebviewsOptions = {}): Promise<void> {
  if (!isDesktopShell()) return
  const exceptLabel = options.exceptLabel ?? ''
  let api: WebviewApi
  let stale: StoreWebview[]
  try {
    api = await loadWebviewApi()
    const all = await api.getAllWebviews()
    stale = all.filter((view) => typeof view.label === 'string' && isStoreLabel(view.label) && view.label !== exceptLabel)
  } catch (error) {
    console.warn('[VL WebView cleanup] Failed to enumerate native webviews.', describeError(error))
    return
  }
  await Promise.all(stale.map((view) => closeStaleWebview(api, view)))
}
