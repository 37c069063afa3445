/**
 * The referral (invite) code a member arrives with: taken from the page address when present,
 * kept in local storage and offered later to the sign-up form.
 */
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { readStorageItem, writeStorageItem } from '@/api/storage'
import { describeError } from '@/utils/log'
import { REFERRAL_CODE_EVENT } from './pageEvents'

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

// Page-wide referral state.
const referralCode = ref<string | null>(null)
const hasCheckedReferral = ref(false)

export function checkAndSaveReferralCode(): void {
  if (hasCheckedReferral.value) return
  hasCheckedReferral.value = true
  try {
    const address = typeof window !== 'undefined' ? window.location?.href : ''
    if (address) {
      const found = referralCodeFromUrl(address)
      if (found) {
        saveReferralCode(found)
        referralCode.value = found
        return
      }
    }
    const stored = readReferralCode()
    if (stored) referralCode.value = stored
  } catch (error) {
    console.warn('[Referral] Failed to check referral code:', describeError(error))
  }
}

function onReferralCodeReceived(event: Event): void {
  try {
    const detail = (event as CustomEvent<unknown>).detail
    const raw = detail && typeof detail === 'object' ? (detail as Record<string, unknown>).code : undefined
    const code = typeof raw === 'string' ? raw.trim() : ''
    if (!code) return
    saveReferralCode(code)
    referralCode.value = code
  } catch (error) {
    console.warn('[Referral] Failed to save native referral code:', describeError(error))
  }
}

/** Started once by the root component: checks the address on mount and listens for handed-over codes. */
export function useReferralCode() {
  onMounted(() => {
    window.addEventListener(REFERRAL_CODE_EVENT, onReferralCodeReceived)
    checkAndSaveReferralCode()
  })
  onBeforeUnmount(() => {
    window.removeEventListener(REFERRAL_CODE_EVENT, onReferralCodeReceived)
  })
  return { referralCode, hasCheckedReferral, checkAndSaveReferralCode }
}

/** Back to the state of a fresh page (tests only). */
export function resetReferralState(): void {
  referralCode.value = null
  hasCheckedReferral.value = false
}
