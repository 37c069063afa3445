/**
 * "The newest load wins". Each `begin()` starts a new load and makes every earlier one stale; a
 * step of a stale load drops what it got instead of showing it. `invalidate()` makes every load
 * stale (a view that closes, a reset), and `join()` hands a late step the load now running. The one
 * helper for this guard: views do not keep counters of their own.
 *
 * A change of member is a different thing with its own word: the member generation
 * (`api/memberGeneration.ts`), which the API client checks for every reply.
 */
export interface Load {
  /** True once a newer load began, `invalidate()` ran, or the extra condition (unmounted) holds. */
  isStale: () => boolean
}

export interface LatestOnly {
  begin: () => Load
  join: () => Load
  invalidate: () => void
}

export function latestOnly(alsoStale: () => boolean = () => false): LatestOnly {
  let current = 0
  const loadOf = (mine: number): Load => ({ isStale: () => alsoStale() || current !== mine })
  return {
    begin: () => loadOf(++current),
    join: () => loadOf(current),
    invalidate: () => {
      current += 1
    },
  }
}
