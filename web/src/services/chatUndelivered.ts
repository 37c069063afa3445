/**
 * The member's chat messages that the service has not confirmed: sent and still waiting for its
 * copy, of unknown outcome, or not delivered. They are kept per member on this machine (found by the
 * member's normalised phone), so that a reload of the chat, a change of member or a restart does not
 * lose them: each stays until the service's records list it, it is sent again and confirmed, or the
 * member removes it.
 *
 * Bounded: at most `MAX_KEPT_MESSAGES` messages and `MAX_KEPT_CHARS` characters of content per
 * member (of more, the oldest go). Another member's messages never push them out: past
 * `MAX_KEPT_MEMBER_RECORDS` members a new member's are not kept.
 */
import { KEPT_MEMBER_RECORD_LIMIT, readMemberRecord, removeMemberRecord, writeMemberRecord } from './memberRecords'
import { isRecord } from '@/utils/records'

export const CHAT_UNDELIVERED_STORAGE_KEY = 'vl-chat-undelivered'
/** Messages kept per member. */
export const MAX_KEPT_MESSAGES = 20
/** Characters of content (text or picture address) kept per member, all messages together. */
export const MAX_KEPT_CHARS = 64 * 1024
/** Service ids remembered per message of the entries that cannot be its copy. */
export const MAX_KNOWN_IDS = 30
const MAX_ID_CHARS = 128
const MAX_LABEL_CHARS = 256

/** Where a kept message stands: waiting for the service, outcome not known, or not delivered. */
export type KeptMessageState = 'sending' | 'unknown' | 'undelivered'

export interface KeptMessage {
  /** The page's own id of the message. */
  id: string
  messageType: 'text' | 'image'
  text: string
  imageUrl: string
  fileName: string
  author: string
  time: string
  state: KeptMessageState
  /**
   * The service's entries of the member with the same content when it was sent: none of them can be
   * its copy.
   */
  knownIds: string[]
}

const STATES: readonly KeptMessageState[] = ['sending', 'unknown', 'undelivered']

function boundedText(value: unknown, max: number): string | null {
  return typeof value === 'string' && value.length <= max ? value : null
}

function contentLength(message: KeptMessage): number {
  return message.text.length + message.imageUrl.length
}

/** A stored entry as a kept message; null for anything malformed or past the bounds. */
function toKept(entry: unknown): KeptMessage | null {
  if (!isRecord(entry)) return null
  const id = boundedText(entry.id, MAX_ID_CHARS)
  const messageType = entry.messageType === 'image' ? 'image' : entry.messageType === 'text' ? 'text' : null
  const text = boundedText(entry.text, MAX_KEPT_CHARS) ?? ''
  const imageUrl = boundedText(entry.imageUrl, MAX_KEPT_CHARS) ?? ''
  const state = STATES.find((candidate) => candidate === entry.state)
  if (!id || !messageType || !state) return null
  if ((messageType === 'text' ? text : imageUrl).trim() === '') return null
  const ids = Array.isArray(entry.knownIds) ? entry.knownIds : []
  return {
    id,
    messageType,
    text: messageType === 'text' ? text : '',
    imageUrl: messageType === 'image' ? imageUrl : '',
    fileName: boundedText(entry.fileName, MAX_LABEL_CHARS) ?? '',
    author: boundedText(entry.author, MAX_LABEL_CHARS) ?? '',
    time: boundedText(entry.time, MAX_LABEL_CHARS) ?? '',
    state,
    knownIds: ids.filter((known): known is string => typeof known === 'string' && known.length <= MAX_ID_CHARS).slice(0, MAX_KNOWN_IDS),
  }
}

/** The newest messages of the list that fit the bounds, oldest first. */
export function withinBounds(messages: readonly KeptMessage[]): KeptMessage[] {
  const kept: KeptMessage[] = []
  let chars = 0
  for (let i = messages.length - 1; i >= 0 && kept.length < MAX_KEPT_MESSAGES; i -= 1) {
    const message = messages[i]!
    chars += contentLength(message)
    if (chars > MAX_KEPT_CHARS) break
    kept.unshift(message)
  }
  return kept
}

/** The kept messages of the member with this phone, oldest first. */
export function readKeptMessages(phone: string): KeptMessage[] {
  if (!phone) return []
  const record = readMemberRecord(CHAT_UNDELIVERED_STORAGE_KEY, phone)
  const entries = Array.isArray(record?.messages) ? record.messages : []
  const seen = new Set<string>()
  const list: KeptMessage[] = []
  for (const entry of entries.slice(-MAX_KEPT_MESSAGES)) {
    const kept = toKept(entry)
    if (!kept || seen.has(kept.id)) continue
    seen.add(kept.id)
    list.push(kept)
  }
  return withinBounds(list)
}

function store(phone: string, messages: KeptMessage[]): boolean {
  if (messages.length === 0) return removeMemberRecord(CHAT_UNDELIVERED_STORAGE_KEY, phone)
  // A member's unsent words are never dropped to make room for another member's.
  return writeMemberRecord(CHAT_UNDELIVERED_STORAGE_KEY, { phone, messages }, KEPT_MEMBER_RECORD_LIMIT)
}

/**
 * Keeps the message for the member (in place of its earlier state, else last). False when it could
 * not be kept: no member, past the bounds on its own, or storage refused the write.
 */
export function keepMessage(phone: string, message: KeptMessage): boolean {
  const kept = toKept(message)
  if (!phone || !kept) return false
  const list = readKeptMessages(phone)
  const index = list.findIndex((candidate) => candidate.id === kept.id)
  if (index >= 0) list[index] = kept
  else list.push(kept)
  const bounded = withinBounds(list)
  if (bounded.length < list.length) console.warn(`[ChatUndelivered] ${list.length - bounded.length} older unconfirmed message(s) no longer kept: past the bounds`)
  if (!store(phone, bounded)) {
    console.warn('[ChatUndelivered] An unconfirmed message is held by the page only: storage refused it')
    return false
  }
  return bounded.some((candidate) => candidate.id === kept.id)
}

/** Forgets the message of the member (confirmed, or removed by the member). */
export function forgetMessage(phone: string, id: string): void {
  if (!phone) return
  const list = readKeptMessages(phone)
  const rest = list.filter((candidate) => candidate.id !== id)
  if (rest.length !== list.length) store(phone, rest)
}
