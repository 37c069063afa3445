/**
 * What the API client tells the rest of the page. The client itself shows nothing and navigates
 * nowhere: the desktop layout turns these notices into toasts, the sign-in prompt and the
 * identity refresh.
 */

export type ClientNotice =
  /** A failed reply whose message the member should see (one toast). */
  | { kind: 'failure'; message: string }
  /** The service asked for a signed-in member. */
  | { kind: 'sign-in-required' }
  /** The service no longer knows the member; the stored tokens were removed. */
  | { kind: 'identity-cleared' }

export type ClientNoticeListener = (notice: ClientNotice) => void

const listeners = new Set<ClientNoticeListener>()

/** Subscribes to the client's notices; returns the function that ends the subscription. */
export function onClientNotice(listener: ClientNoticeListener): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

/** Hands a notice to every listener; a failing listener does not stop the others. */
export function raiseClientNotice(notice: ClientNotice): void {
  for (const listener of [...listeners]) {
    try {
      listener(notice)
    } catch (error) {
      console.warn('[ApiClient] A notice listener failed:', error instanceof Error ? error.message : String(error))
    }
  }
}
