/**
 * Member data follows the signed-in member. Every change of member (a sign-in, a sign-out, an
 * identity the service cleared) raises the page-wide login event; a view that holds member data
 * clears it at once, so nothing of the last member stays on screen, and loads again for the member
 * now signed in the first time it is shown: at once when it is on screen, else when a kept-alive
 * view is activated next. Without a token nothing is loaded (the view stays cleared).
 */
import { getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated } from 'vue'
import { readStoredToken } from '@/api/storage'
import { LOGIN_CHANGED_EVENT } from '@/services/pageEvents'

export interface MemberScopeOptions {
  /** Drops everything the view holds of the member (figures, lists, drafts, open sockets). */
  clear: () => void
  /** Loads the view's data for the member now signed in. */
  reload: () => void
}

export function useMemberScope({ clear, reload }: MemberScopeOptions): void {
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
}
