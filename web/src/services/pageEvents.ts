/** In-page window events (never events of the desktop shell). */
import { advanceMemberGeneration } from '@/api/memberGeneration'

export const BIND_DIALOG_EVENT = 'vl-open-system-overview-bind-dialog'
export const LOGIN_CHANGED_EVENT = 'vl-login-success'
export const REFERRAL_CODE_EVENT = 'referral-code-received'

/**
 * Tells the page that the signed-in member changed (after sign-in and after sign-out). The member
 * generation moves first, so work of the last member is stale before any listener runs.
 */
export function notifyLoginChanged(): void {
  advanceMemberGeneration()
  window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
}

let bindDialogRequested = false

/** Raises the one-shot sign-in request and tells the layout about it. */
export function requestBindDialog(): void {
  bindDialogRequested = true
  window.dispatchEvent(new Event(BIND_DIALOG_EVENT))
}

/** Returns whether a sign-in request is pending and clears it. */
export function consumeBindDialogRequest(): boolean {
  const requested = bindDialogRequested
  bindDialogRequested = false
  return requested
}
