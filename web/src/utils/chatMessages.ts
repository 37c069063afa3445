/**
 * The chat's message records and socket protocol: frame shapes, frame classification, reading
 * messages from frames and history entries, and merging a message into a conversation.
 * Pure functions; the socket and the state live in `useCustomerServiceChat`.
 */
import { formatChatTime } from './chatTime'
import { isRecord, type PlainRecord } from './records'

export type ChatRole = 'user' | 'agent'
export type ChatMessageType = 'text' | 'image'

export interface ChatMessage {
  id: string
  clientMessageId: string
  sessionId: string
  role: ChatRole
  author: string
  time: string
  timestamp: number
  messageType: ChatMessageType
  text: string
  imageUrl: string
  fileName: string
  isRead: boolean
  pending: boolean
  /**
   * Sent from this page and, as far as the service's records tell, not taken: shown as not
   * delivered with a way to send it again. It stays `pending`, so that a late copy still settles it.
   */
  undelivered?: boolean
  /**
   * With `undelivered`: the service's records could not be read, so it may have been taken after
   * all; shown as maybe not delivered, and its records are asked again before it goes out again.
   */
  outcomeUnknown?: boolean
  /** The service's ids of the member's messages of the same content when it was sent: none is its copy. */
  knownIds?: readonly string[]
  sender_avatar: string
  imageLoaded?: boolean
  imageError?: boolean
}

export interface ChatSession {
  id: string
  name: string
  initials: string
  summary: string
  waitingLabel: string
  unread: number
  channel: string
}

export const DEFAULT_SESSION_ID = 'default'
export const DEFAULT_AGENT_NAME = '在线客服'

/** Longest socket frame the page reads, in characters; longer frames are dropped unread. */
export const MAX_FRAME_CHARS = 64 * 1024
/** Most history entries the conversation takes from one reply; of a longer list the newest are kept. */
export const MAX_HISTORY_ENTRIES = 200
/** Conversations the page keeps messages for; messages of further ones are dropped. */
export const MAX_CONVERSATIONS = 20
/** Messages kept per conversation; the oldest go first. */
export const MAX_MESSAGES_PER_SESSION = 1000

export const RECONNECT_BASE_MS = 1200
export const RECONNECT_MAX_MS = 12_000
export const DEFAULT_PING_SECONDS = 30
/**
 * Bounds of the heartbeat a service may ask for: a ping at most every 5 s (a tiny value would
 * flood the socket) and at least every hour (a huge value would overflow the engine's timer).
 */
export const MIN_PING_SECONDS = 5
export const MAX_PING_SECONDS = 3600

function randomSuffix(): string {
  let out = ''
  for (let i = 0; i < 8; i += 1) out += Math.floor(Math.random() * 36).toString(36)
  return out
}

/** "msg-" + a random UUID (or, without a UUID source, the time and 8 random base-36 characters). */
export function createLocalId(prefix = 'msg'): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto)
  if (uuid) return `${prefix}-${uuid()}`
  return `${prefix}-${Date.now()}-${randomSuffix()}`
}

/** A new message with the defaults of the record, overlaid with the given fields. */
export function createChatMessage(fields: Partial<ChatMessage> = {}): ChatMessage {
  const id = fields.id || createLocalId()
  return {
    id,
    clientMessageId: id,
    sessionId: DEFAULT_SESSION_ID,
    role: 'agent',
    author: '',
    time: formatChatTime(0),
    timestamp: 0,
    messageType: 'text',
    text: '',
    imageUrl: '',
    fileName: '',
    isRead: false,
    pending: false,
    sender_avatar: '',
    ...fields,
  }
}

export function createDefaultSession(): ChatSession {
  return { id: DEFAULT_SESSION_ID, name: '在线客服', initials: '客', summary: '在线咨询', waitingLabel: '', unread: 0, channel: '在线客服' }
}

// ---- socket address, heartbeat, backoff ----------------------------------------------------

/**
 * The socket address for a configured `ws_url`: ws/wss addresses unchanged, http(s) addresses with
 * the socket scheme, "//host" with the scheme matching the page, and a path on the API origin.
 */
export function resolveChatSocketUrl(raw: unknown, apiOrigin: string, pageProtocol: string): string {
  const value = typeof raw === 'string' ? raw.trim() : ''
  if (!value) return ''
  if (/^wss?:\/\//i.test(value)) return value
  if (/^https?:\/\//i.test(value)) return `ws${value.slice(4)}`
  if (value.startsWith('//')) return `${pageProtocol === 'https:' ? 'wss:' : 'ws:'}${value}`
  const origin = apiOrigin.replace(/\/+$/, '').replace(/^http/i, 'ws')
  return `${origin}/${value.replace(/^\/+/, '')}`
}

/**
 * Milliseconds between pings: 0, none or not a number count as 30 s; a negative value gives none;
 * anything else is held between 5 s and one hour.
 */
export function heartbeatIntervalMs(seconds: unknown): number | null {
  const value = typeof seconds === 'number' ? seconds : NaN
  if (Number.isFinite(value) && value < 0) return null
  const effective = Number.isFinite(value) && value !== 0 ? value : DEFAULT_PING_SECONDS
  return Math.round(Math.min(Math.max(effective, MIN_PING_SECONDS), MAX_PING_SECONDS) * 1000)
}

/** Wait before reconnect attempt n (0-based): 1,200 ms doubling up to 12,000 ms. */
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** Math.max(0, attempt), RECONNECT_MAX_MS)
}

// ---- frames ---------------------------------------------------------------------------------

export function authFrame(token: string): string {
  return JSON.stringify({ action: 'auth', role: 'user', token })
}

export const PING_FRAME = JSON.stringify({ action: 'ping' })

export function sendFrame(content: string, msgType: ChatMessageType): string {
  return JSON.stringify({ action: 'send', content, msg_type: msgType })
}

export type FrameKind = 'chat' | 'auth' | 'pong' | 'error' | 'other'

const CHAT_ACTIONS = new Set(['new_message', 'chat.new_message', 'message'])

/** A value that counts as present for field lookups: not missing, not empty text, not 0, not false. */
function holdsValue(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== 0 && value !== false
}

function firstValue(record: PlainRecord, names: readonly string[]): unknown {
  for (const name of names) if (holdsValue(record[name])) return record[name]
  return undefined
}

function asText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function asNumber(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(number) ? number : 0
}

function isObject(value: unknown): value is PlainRecord {
  return isRecord(value)
}

/** The part of a frame that holds the message: `data.message`, `data`, `message`, else the frame. */
export function framePayload(frame: PlainRecord): PlainRecord {
  const data = frame.data
  if (isObject(data) && isObject(data.message)) return data.message
  if (isObject(data)) return data
  if (isObject(frame.message)) return frame.message
  return frame
}

const PAYLOAD_TEXT_FIELDS = ['content', 'text', 'message', 'imageUrl', 'url'] as const

/** Classifies a parsed frame, in the order: chat message, auth, pong/ack, error, anything else. */
export function classifyFrame(frame: unknown): FrameKind {
  if (!isObject(frame)) return 'other'
  const action = frame.action
  const name = firstValue(frame, ['action', 'type', 'event'])
  if (typeof name === 'string' && CHAT_ACTIONS.has(name)) return 'chat'
  const payload = framePayload(frame)
  if (PAYLOAD_TEXT_FIELDS.some((field) => typeof payload[field] === 'string')) return 'chat'
  if (action === 'auth' || action === 'auth_success' || frame.type === 'auth_success') return 'auth'
  if (action === 'pong' || action === 'ack') return 'pong'
  if (action === 'error') return 'error'
  return 'other'
}

/**
 * Reads one message from a frame (or a raw text, which stands for a text message when it is not
 * JSON). Null when neither text nor picture address is left.
 */
export function normalizeIncomingMessage(input: unknown, sessionId = DEFAULT_SESSION_ID, agentName = DEFAULT_AGENT_NAME): ChatMessage | null {
  let frame: unknown = input
  if (typeof input === 'string') {
    try {
      frame = JSON.parse(input)
    } catch {
      frame = { content: input, msg_type: 'text' }
    }
  }
  if (!isObject(frame)) return null
  const payload = framePayload(frame)

  const kind = firstValue(payload, ['msg_type', 'msgType', 'messageType', 'type'])
  // Any text in `imageUrl`, even an empty one, marks a picture; its address is then the first
  // non-empty of `imageUrl`, `url` and the body.
  const messageType: ChatMessageType = kind === 'image' || typeof payload.imageUrl === 'string' ? 'image' : 'text'
  const body = [payload.content, payload.text, payload.message].find((value) => typeof value === 'string' && value !== '') as string | undefined ?? ''
  const imageUrl = messageType === 'image' ? asText(firstValue(payload, ['imageUrl', 'url'])) || body : ''
  const text = messageType === 'text' ? body : ''
  if (text.trim() === '' && imageUrl.trim() === '') return null

  const timestamp = asNumber(firstValue(payload, ['create_time', 'createTime', 'timestamp']))
  const senderType = payload.sender_type !== undefined && payload.sender_type !== null ? payload.sender_type : payload.senderType
  const role: ChatRole = payload.role === 'user' || asNumber(senderType) === 1 ? 'user' : 'agent'
  const id = asText(firstValue(payload, ['id', 'message_id', 'messageId'])) || createLocalId()

  return {
    id,
    clientMessageId: asText(firstValue(payload, ['clientMessageId', 'client_message_id', 'client_id', 'id'])),
    sessionId: asText(firstValue(payload, ['sessionId', 'session_id'])) || sessionId,
    role,
    author: asText(firstValue(payload, ['author', 'senderName', 'sender_name'])) || (role === 'user' ? '用户' : agentName),
    time: asText(firstValue(payload, ['time', 'create_time_text', 'createTimeText'])) || formatChatTime(timestamp),
    timestamp,
    messageType,
    text,
    imageUrl,
    fileName: asText(firstValue(payload, ['fileName', 'file_name'])),
    isRead: payload.is_read === 1 || payload.isRead === true,
    pending: false,
    sender_avatar: asText(firstValue(payload, ['senderAvatar', 'sender_avatar'])),
  }
}

function entryTime(entry: unknown): number {
  return isObject(entry) ? asNumber(entry.create_time) : 0
}

/**
 * The newest `limit` entries of a history reply, in the order the service listed them. The list
 * runs oldest first unless its first entry is stamped later than its last.
 */
export function newestHistoryEntries<T>(entries: readonly T[], limit = MAX_HISTORY_ENTRIES): T[] {
  if (entries.length <= limit) return entries.slice()
  const first = entryTime(entries[0])
  const last = entryTime(entries[entries.length - 1])
  return first > 0 && last > 0 && first > last ? entries.slice(0, limit) : entries.slice(entries.length - limit)
}

/** One history entry as a message of the given conversation. */
export function historyEntryToMessage(entry: unknown, sessionId = DEFAULT_SESSION_ID): ChatMessage {
  const record = isObject(entry) ? entry : {}
  const entryId = asText(record.id)
  const role: ChatRole = asNumber(record.sender_type) === 1 ? 'user' : 'agent'
  const messageType: ChatMessageType = record.msg_type === 'image' ? 'image' : 'text'
  const content = asText(record.content)
  const timestamp = asNumber(record.create_time)
  return createChatMessage({
    id: entryId || createLocalId(),
    clientMessageId: entryId,
    sessionId,
    role,
    author: asText(record.sender_name) || (role === 'user' ? '用户' : '客服'),
    time: formatChatTime(timestamp),
    timestamp,
    messageType,
    text: messageType === 'text' ? content : '',
    imageUrl: messageType === 'image' ? content : '',
    isRead: record.is_read === 1,
    sender_avatar: asText(record.sender_avatar),
  })
}

export type AppendOutcome = 'duplicate' | 'merged' | 'appended'

/** Text of a text message, address of a picture. */
export function messageContent(message: ChatMessage): string {
  return message.messageType === 'image' ? message.imageUrl : message.text
}

function sameContent(a: ChatMessage, b: ChatMessage): boolean {
  return a.messageType === b.messageType && messageContent(a) === messageContent(b)
}

/** A message of the member that waits for the service's copy (sending, or not settled yet). */
function waitsForCopy(message: ChatMessage): boolean {
  return message.pending && message.role === 'user'
}

/**
 * The bubble a copy of the member's message settles: the one named by `into` while it still waits;
 * else the latest sent with the same content that is still being sent; else the latest with that
 * content shown as not delivered (a copy that came late). -1 when none waits for it.
 */
export function copyTarget(list: readonly ChatMessage[], copy: ChatMessage, into?: string): number {
  if (into !== undefined) {
    const named = list.findIndex((existing) => existing.id === into)
    if (named >= 0 && waitsForCopy(list[named]!)) return named
  }
  let undelivered = -1
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const existing = list[i]!
    if (!waitsForCopy(existing) || !sameContent(existing, copy)) continue
    if (!existing.undelivered) return i
    if (undelivered < 0) undelivered = i
  }
  return undelivered
}

/**
 * Merges a message into a conversation's list (a new list; the old one is left as it was):
 * a message already there (same `id`, or same non-empty `clientMessageId`) is dropped; the service's
 * copy of a member's message settles the bubble that waits for it (`copyTarget`) in place; anything
 * else goes last, a message the member sends again while an equal one waits included. The list
 * keeps at most `limit` messages, dropping the oldest. `replaced` is the bubble a copy settled.
 */
export function mergeMessage(
  list: readonly ChatMessage[],
  message: ChatMessage,
  limit = MAX_MESSAGES_PER_SESSION,
  into?: string,
): { list: ChatMessage[]; outcome: AppendOutcome; replaced?: ChatMessage } {
  for (const existing of list) {
    if (existing.id === message.id || (message.clientMessageId !== '' && existing.clientMessageId === message.clientMessageId)) {
      return { list: list as ChatMessage[], outcome: 'duplicate' }
    }
  }
  if (message.role === 'user' && !message.pending) {
    const index = copyTarget(list, message, into)
    if (index >= 0) {
      const next = list.slice()
      const replaced = list[index]!
      next[index] = { ...message, pending: false }
      return { list: next, outcome: 'merged', replaced }
    }
  }
  const next = list.length >= limit ? list.slice(list.length - limit + 1) : list.slice()
  next.push(message)
  return { list: next, outcome: 'appended' }
}

/**
 * The service's entry that is the copy of a member's message: of the member, with the same
 * content, neither known before it was sent nor in `taken` (shown already, or the copy of another).
 */
export function findServiceCopy(entries: readonly ChatMessage[], message: ChatMessage, taken: ReadonlySet<string>): ChatMessage | null {
  const known = new Set(message.knownIds ?? [])
  return entries.find((entry) => entry.role === 'user' && !taken.has(entry.id) && !known.has(entry.id) && sameContent(entry, message)) ?? null
}

/** The conversation's summary line for a message. */
export function messageSummary(message: ChatMessage): string {
  if (message.text) return Array.from(message.text).slice(0, 22).join('')
  return message.messageType === 'image' ? '发送了一张图片' : '新消息'
}
