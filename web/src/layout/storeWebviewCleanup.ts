/**
 * Clean-up of store child web views, run by the route guard when the member leaves the home view.
 *
 * Interim stand-in: the marketplace page host provides the real clean-up; until it is wired in,
 * this does nothing (which is also the real behaviour outside the desktop shell).
 */
export interface CloseStaleStoreWebviewsOptions {
  exceptLabel?: string
}

export async function closeStaleStoreWebviews(_options: CloseStaleStoreWebviewsOptions = {}): Promise<void> {
  // nothing to close yet
}
