/**
 * Member data follows the signed-in member, through one guard. Every change of member (a sign-in,
 * a sign-out, an identity the service cleared) moves the member generation and then raises the
 * page-wide login event, in one task.
 *
 * - A view that holds member data clears it at once, so nothing of the last member stays on screen,
 *   and loads again for the member now signed in the first time it is shown: at once when it is on
 *   screen, else when a kept-alive view is activated next. Without a token nothing is loaded.
 * - Work that awaits takes a ticket (`memberTicket`) before its first await and asks it after each
 *   one (`isCurrent`) before it writes member state, storage or the screen; `guard` does this for a
 *   promise and rejects with `MemberChangedError` when the member changed meanwhile.
 * - The API client stamps every request with the generation it was sent under and drops a reply
 *   that lands under another one without a notice (it rejects with `MemberChangedError`).
 */
import { getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated } from 'vue'
import { guardMember, memberTicket, type MemberTicket } from '@/api/memberGeneration'
import { readStoredToken } from '@/api/storage'
import { LOGIN_CHANGED_EVENT } from '@/services/pageEvents'

export { currentMemberGeneration, guardMember, isMemberChanged, MemberChangedError, memberTicket, type MemberTicket } from '@/api/memberGeneration'

export interface MemberScopeOptions {
  /** Drops everything the view holds of the member (figures, lists, drafts, open sockets). */
  clear: () => void
  /** Loads the view's data for the member now signed in. */
  reload: () => void
}

export interface MemberScope {
  /** A ticket for the member signed in now. */
  ticket: () => MemberTicket
  /** `guardMember` with a ticket taken now. */
  guard: <T>(work: Promise<T>) => Promise<T>
}

export function useMemberScope({ clear, reload }: MemberScopeOptions): MemberScope {
  let shown = true
  /** A change of member came while the view was put away: it loads when it is shown next. */
  let owed = false

  function reloadIfSignedIn(): void {
    owed = false
    if (readStoredToken()) reload()
  }

  function onChange(): void {
    clear()
    if (shown) reloadIfSignedIn()
    else owed = true
  }

  // A plain listener rather than a watcher: the change is handled in the same task as the event,
  // before anything of the last member can be painted again.
  window.addEventListener(LOGIN_CHANGED_EVENT, onChange)
  if (getCurrentInstance()) {
    onActivated(() => {
      shown = true
      if (owed) reloadIfSignedIn()
    })
    onDeactivated(() => {
      shown = false
    })
    onBeforeUnmount(() => window.removeEventListener(LOGIN_CHANGED_EVENT, onChange))
  }

  return { ticket: memberTicket, guard: (work) => guardMember(work) }
}
