/**
 * Generations of an asynchronous job: each start (and each `invalidate`) begins a new one, and a
 * step of an older generation finds itself stale and stops. One counter replaces a stale check
 * spelled out at every step.
 */
export interface Generation {
  /** True once a newer generation began or the extra condition (not active, unmounted) holds. */
  isStale: () => boolean
}

export function useGenerations(extraStale: () => boolean = () => false) {
  let current = 0

  function begin(): Generation {
    current += 1
    const mine = current
    return { isStale: () => extraStale() || current !== mine }
  }

  function invalidate(): void {
    current += 1
  }

  /** The generation now running, for a step that joins it late. */
  function join(): Generation {
    const mine = current
    return { isStale: () => extraStale() || current !== mine }
  }

  return { begin, invalidate, join }
}
