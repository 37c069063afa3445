/**
 * The page-wide referral state: the code found in the page address or handed over by the shell
 * (the "referral-code-received" event), kept through `services/referral`.
 */
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { readReferralCode, referralCodeFromUrl, saveReferralCode } from '@/services/referral'
import { REFERRAL_CODE_EVENT } from '@/services/pageEvents'
import { describeError } from '@/utils/log'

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
