import appConfig from '@config/app.json'

function withoutTrailingSlash(value: string): string {
  return value.replace(/\/+$/, '')
}

/** HTTPS origin of the service's REST API; a test build points it at a local fake service. */
export const API_ORIGIN: string = withoutTrailingSlash(__VL_API_ORIGIN__)

/** Base address of the service's public web site, used for share links. */
export const PUBLIC_SITE_BASE: string = withoutTrailingSlash(appConfig.api.publicSiteBase)

/** The marketplace's desktop home page (an end-to-end build of the real application may replace it). */
export const STORE_DESKTOP_HOME_URL: string = __VL_TEST_DESKTOP_HOME_URL__ || appConfig.store.STORE_DESKTOP_HOME_URL

/** Largest picture the front end uploads: 5 MB. */
export const MAX_UPLOAD_SIZE = 5 * 1024 * 1024
