/**
 * Marketplace URL tests and labels of the embedded page host.
 *
 * The tests are plain text tests, narrower than the shell's whitelist (a port, user information,
 * or a "?" or "#" straight after the host makes them false). They only choose the label, the user
 * agent and the home-page replacement; what may become a tab is decided by the shell.
 */
import appConfig from '@config/app.json'
import { STORE_DESKTOP_HOME_URL } from '@/api/config'

export { STORE_DESKTOP_HOME_URL }

export const STORE_DOMAIN: string = appConfig.store.STORE_DOMAIN
export const SHORT_LINK_DOMAIN: string = appConfig.store.SHORT_LINK_DOMAIN

/** Label prefixes of store web views, shared with the shell (which recognises them by these). */
export const STORE_LABEL_PREFIX: string = appConfig.store.STORE_LABEL_PREFIX
export const STORE_DESKTOP_LABEL_PREFIX: string = appConfig.store.STORE_DESKTOP_LABEL_PREFIX

export const DESKTOP_USER_AGENT: string = appConfig.store.DESKTOP_USER_AGENT

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** http(s)://, any number of "label." prefixes, then one of the domains, then "/" or the end. */
function hostPattern(domains: string[]): RegExp {
  const alternatives = domains.map(escapeForPattern).join('|')
  return new RegExp(`^https?://(?:[a-z0-9-]+\\.)*(?:${alternatives})(?:/|$)`, 'i')
}

const MAIN_DOMAIN_URL = hostPattern([STORE_DOMAIN])
const STORE_OR_SHORT_LINK_URL = hostPattern([STORE_DOMAIN, SHORT_LINK_DOMAIN])

/** A page on the marketplace's main domain or one of its subdomains. */
export function isMainDomainUrl(url: unknown): boolean {
  return typeof url === 'string' && url !== '' && MAIN_DOMAIN_URL.test(url)
}

/** A page on the marketplace's main domain or its short-link domain (or a subdomain of either). */
export function isStoreOrShortLinkUrl(url: unknown): boolean {
  return typeof url === 'string' && url !== '' && STORE_OR_SHORT_LINK_URL.test(url)
}

/** The page the host shows: the desktop home page in place of any main-domain page when asked. */
export function resolveEmbedUrl(url: string, desktopHomeFallback: boolean): string {
  if (!url) return ''
  if (desktopHomeFallback && isMainDomainUrl(url)) return STORE_DESKTOP_HOME_URL
  return url
}

/** The first 8 digits after the point of a random number in base 36 (fewer when that text is shorter). */
export function makeInstanceId(random: () => number = Math.random): string {
  const text = random().toString(36)
  const point = text.indexOf('.')
  return point < 0 ? '' : text.slice(point + 1, point + 9)
}

/**
 * The label maker of one host instance: every call counts up, so no label is ever made twice.
 * Main-domain pages get the desktop base, every other page the plain one.
 */
export function createLabelMaker(instanceId: string): (url: string) => string {
  let labelCounter = 0
  return (url: string) => {
    labelCounter += 1
    const prefix = isMainDomainUrl(url) ? STORE_DESKTOP_LABEL_PREFIX : STORE_LABEL_PREFIX
    return `${prefix}${instanceId}-${labelCounter}`
  }
}

/** The address an open-in-app-tab event names: its payload when that is a text, else the payload's `url`. */
export function appTabUrl(payload: unknown): string {
  if (typeof payload === 'string') return payload
  if (typeof payload === 'object' && payload !== null && typeof (payload as { url?: unknown }).url === 'string') return (payload as { url: string }).url
  return ''
}
