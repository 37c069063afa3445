/**
 * The member generation: one more at every change of member (`notifyLoginChanged` moves it, in the
 * same task as the change, before anyone hears of it). Work begun for a member takes a ticket and
 * asks it after every await; the API client stamps each request with it and drops a reply that
 * lands under a newer one. Views reach all of it through `useMemberScope`.
 */
let generation = 0

export function currentMemberGeneration(): number {
  return generation
}

/** Only the announcement of a change of member calls this. */
export function advanceMemberGeneration(): void {
  generation += 1
}

/** The member signed in when it was taken. */
export interface MemberTicket {
  readonly generation: number
  /** True while no change of member happened since the ticket was taken. */
  isCurrent: () => boolean
}

export function memberTicket(): MemberTicket {
  const mine = generation
  return { generation: mine, isCurrent: () => generation === mine }
}

/** What became of work whose member is gone: it succeeded, or it failed with `failure`. */
export interface MemberChangedOutcome {
  succeeded?: boolean
  failure?: unknown
}

/**
 * Rejection of work whose member is no longer the one signed in: it is dropped without a word. It
 * still tells what the work itself came to (`succeeded`, `failure`), for a caller that must know
 * the outcome of a request it sent for the member before, whoever is signed in now.
 */
export class MemberChangedError extends Error {
  readonly succeeded: boolean
  readonly failure: unknown

  constructor(outcome: MemberChangedOutcome = {}) {
    super('')
    this.name = 'MemberChangedError'
    this.succeeded = outcome.succeeded === true
    this.failure = outcome.failure
  }
}

export function isMemberChanged(value: unknown): value is MemberChangedError {
  return value instanceof MemberChangedError
}

/**
 * Settles as `work` does while the ticket's member stays signed in; once the member changed it
 * rejects with `MemberChangedError` instead, whatever `work` gave.
 */
export async function guardMember<T>(work: Promise<T>, ticket: MemberTicket = memberTicket()): Promise<T> {
  let value: T
  try {
    value = await work
  } catch (error) {
    if (!ticket.isCurrent()) throw isMemberChanged(error) ? error : new MemberChangedError({ failure: error })
    throw error
  }
  if (!ticket.isCurrent()) throw new MemberChangedError({ succeeded: true })
  return value
}
