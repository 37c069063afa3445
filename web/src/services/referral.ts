/**
 * The referral (invite) code a member arrives with: taken from the page address when present,
 * kept in local storage and offered later to the sign-up form.
 */
import { readStorageItem, writeStorageItem } from '@/api/storage'

export const REFERRAL_STORAGE_KEY = 'referral_code'
export const REFERRAL_QUERY_KEYS = ['referral', 'invite', 'invite_code', 'referral_code', 'code', 'r'] as const
export const REFERRAL_PATH_MARKERS = ['invite', 'referral', 'download', 'share'] as const

export function saveReferralCode(code: unknown): void {
  const trimmed = typeof code === 'string' ? code.trim() : ''
  if (!trimmed) return
  writeStorageItem(REFERRAL_STORAGE_KEY, trimmed)
}

export function readReferralCode(): string | null {
  const stored = readStorageItem(REFERRAL_STORAGE_KEY)
  const trimmed = stored ? stored.trim() : ''
  return trimmed || null
}

function codeFromQuery(search: URLSearchParams): string | null {
  for (const key of REFERRAL_QUERY_KEYS) {
    const value = (search.get(key) ?? '').trim()
    if (value) return value
  }
  return null
}

/** Finds a referral code in an address: its query, then the fragment's query, then a marked path segment. */
export function referralCodeFromUrl(address: string): string | null {
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return null
  }
  const fromQuery = codeFromQuery(url.searchParams)
  if (fromQuery) return fromQuery

  const fragment = url.hash.startsWith('#') ? url.hash.slice(1) : url.hash
  const questionMark = fragment.indexOf('?')
  if (questionMark >= 0) {
    const fromFragment = codeFromQuery(new URLSearchParams(fragment.slice(questionMark + 1)))
    if (fromFragment) return fromFragment
  }

  const segments = url.pathname
    .split('/')
    .map((segment) => segment.trim())
    .filter((segment) => segment !== '')
  const markers: readonly string[] = REFERRAL_PATH_MARKERS
  for (let index = 0; index < segments.length - 1; index += 1) {
    if (markers.includes(segments[index].toLowerCase())) {
      try {
        return decodeURIComponent(segments[index + 1])
      } catch {
        return null
      }
    }
  }
  return null
}
