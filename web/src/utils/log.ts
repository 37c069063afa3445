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

/**
 * Console lines of one unit, its information lines written together once the task that wrote
 * them ends: a socket burst read in slices makes one console entry per slice, each of its lines
 * beginning with the unit's prefix, rather than several entries per frame (every entry costs the
 * engine a call-stack capture). A warning or error writes the lines before it first, so the
 * console keeps their order.
 */
export function unitLog(prefix: string) {
  let lines: string[] = []

  function flush(): void {
    if (lines.length === 0) return
    const text = lines.join('\n')
    lines = []
    console.info(text)
  }

  return {
    info(...parts: string[]): void {
      if (lines.length === 0) queueMicrotask(flush)
      lines.push([prefix, ...parts].join(' '))
    },
    warn(...parts: unknown[]): void {
      flush()
      console.warn(prefix, ...parts)
    },
    flush,
  }
}
