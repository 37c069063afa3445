/** Fixed values of the embedded marketplace page host. */

export const NATIVE_CREATE_TIMEOUT_MS = 8_000
export const NAVIGATION_PATCH_COMMAND = 'vl_webview_install_navigation_patch'

export const APP_TAB_EVENT = 'vl-webview-open-in-app-tab'
export const WEBVIEW_DEBUG_EVENT = 'vl-webview-debug'
/** A page of a store web view could not be loaded (payload: the view's label and the page's address). */
export const LOAD_FAILED_EVENT = 'vl-webview-load-failed'

export const DEFAULT_EMBED_TITLE = '维洛官方页面'

export const IFRAME_SANDBOX = [
  'allow-scripts',
  'allow-same-origin',
  'allow-forms',
  'allow-popups',
  'allow-popups-to-escape-sandbox',
  'allow-top-navigation-by-user-activation',
  'allow-modals',
  'allow-downloads',
  'allow-storage-access-by-user-activation',
].join(' ')
export const IFRAME_ALLOW = 'clipboard-read; clipboard-write; geolocation; payment; publickey-credentials-get'
export const IFRAME_LOADING = 'eager' as const
export const IFRAME_REFERRER_POLICY = 'no-referrer-when-downgrade' as const

export const EMBED_LOADING_TEXT = '正在加载维洛页面'
export const NATIVE_ERROR_HEADING = '原生 Webview 不可用'
export const NATIVE_ERROR_NO_URL = '维洛页面地址为空，无法创建原生 Webview。'
export const NATIVE_ERROR_NOT_DESKTOP = '当前页面未运行在桌面环境中，不会创建原生 Webview。请以桌面应用程序方式启动本程序。'
export const NATIVE_ERROR_CREATE_FAILED = '原生 Webview 创建失败，请确认已开启 Webview 权限，并以桌面应用程序方式运行本程序。'

/** A native view's page that could not be loaded (the engine's own error page is never shown). */
export const PAGE_LOAD_FAILED_HEADING = '页面加载失败'
export const PAGE_LOAD_FAILED_TEXT = '维洛页面暂时无法打开，请检查网络连接后重新加载。'
export const PAGE_RELOAD_TEXT = '重新加载'

/** A cover height in pixels: the number at the start of the text; negative or unreadable counts as 0. */
export function parseCoverHeight(value: unknown): number {
  const parsed = typeof value === 'number' ? value : Number.parseFloat(String(value ?? ''))
  return Number.isFinite(parsed) && parsed > 0 ? parsed : 0
}
