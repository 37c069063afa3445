import type { Router } from 'vue-router'
import { BIND_DIALOG_EVENT } from '@/services/pageEvents'

// Page-wide hand-offs between code outside components (the API client) and the layout.
let appRouter: Router | null = null
let bindDialogRequested = false

/** Keeps the application's router so code outside components can navigate (set once at boot). */
export function setAppRouter(router: Router | null): void {
  appRouter = router
}

export function getAppRouter(): Router | null {
  return appRouter
}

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
