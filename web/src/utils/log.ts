/**
 * A short description of an error for console lines: its message (or text form), never the
 * request or reply objects that some errors carry.
 */
export function describeError(error: unknown): string {
  if (error instanceof Error) return error.message ? `${error.name}: ${error.message}` : error.name
  if (typeof error === 'string') return error
  try {
    return String(error)
  } catch {
    return 'unknown error'
  }
}

/**
 * An address as it may appear in a console line: no query, no fragment, no user part (signed
 * stream and socket addresses carry their credentials there).
 */
export function addressForLog(address: string): string {
  return address.replace(/[?#].*$/, '').replace(/\/\/[^/@]*@/, '//')
}
