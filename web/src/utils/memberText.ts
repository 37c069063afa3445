/**
 * The text a member is shown for a failure. Failures our own code raises (the API client's
 * rejections, plain errors with a Chinese text) carry a text meant for the member; failures the
 * engine raises (a TypeError from fetch, a DOMException from the clipboard or the player, a
 * SyntaxError from a socket address) carry English details meant for the console, so the member
 * gets the view's own text instead.
 */
export function memberText(error: unknown, fallback: string): string {
  if (!(error instanceof Error) || !error.message) return fallback
  const ownFailure = Object.getPrototypeOf(error) === Error.prototype || error.name === 'ApiError'
  return ownFailure ? error.message : fallback
}
