/**
 * The chat requests: history, socket configuration and HTTP send through the api client, and the
 * picture upload through the multipart helper.
 */
import { apiGet, apiPost } from './client'
import { API_ENDPOINTS } from './endpoints'
import { readStorageItem } from './storage'
import { uploadMultipart } from './upload'
import { isRecord } from '@/utils/records'
import { requireReplyRecord } from './replyRecord'

/** One entry of the history as the service lists it. */
export interface ChatHistoryEntry {
  id?: unknown
  user_id?: unknown
  sender_type?: unknown
  sender_admin_id?: unknown
  sender_name?: unknown
  sender_avatar?: unknown
  content?: unknown
  msg_type?: unknown
  is_read?: unknown
  create_time?: unknown
  [field: string]: unknown
}

export interface ChatSocketConfig {
  ws_url: string
  ping_interval: number
}

export type ChatMessageKind = 'text' | 'image'

/** The list of a history reply: `list`, else `messages`, else none. */
export function readHistoryList(data: unknown): unknown[] {
  if (!isRecord(data)) return []
  if (Array.isArray(data.list)) return data.list
  if (Array.isArray(data.messages)) return data.messages
  return []
}

export const CHAT_HISTORY_FAILURE_TEXT = '聊天记录加载失败'

/** A reply without a record is a failed load: it never reads as an empty conversation. */
export async function fetchChatHistory(page = 1, limit = 30): Promise<unknown[]> {
  const data = await apiGet(API_ENDPOINTS.chatHistory, { params: { page, limit } })
  return readHistoryList(requireReplyRecord(data, CHAT_HISTORY_FAILURE_TEXT))
}

/** `ws_url` (else empty) and `ping_interval` in seconds (a number, else 30). */
export function readSocketConfig(data: unknown): ChatSocketConfig {
  const record = isRecord(data) ? data : {}
  const url = typeof record.ws_url === 'string' ? record.ws_url.trim() : ''
  const raw = record.ping_interval
  const interval = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN
  return { ws_url: url, ping_interval: Number.isFinite(interval) ? interval : 30 }
}

export async function fetchChatSocketConfig(): Promise<ChatSocketConfig> {
  return readSocketConfig(await apiGet(API_ENDPOINTS.chatWsConfig))
}

export async function postChatMessage(message: { content: string; msg_type: ChatMessageKind }): Promise<void> {
  await apiPost(API_ENDPOINTS.chatSend, { content: message.content, msg_type: message.msg_type })
}

/**
 * Uploads one chat picture. The token sent is the raw value under the storage key "token" only
 * (none when that key is empty); the reply's `url`, else its `path`, else empty.
 */
export async function uploadChatImage(file: Blob): Promise<string> {
  const reply = await uploadMultipart(API_ENDPOINTS.chatUploadImage, file, { token: readStorageItem('token') ?? '' })
  const data = isRecord(reply.data) ? reply.data : {}
  if (typeof data.url === 'string' && data.url !== '') return data.url
  if (typeof data.path === 'string' && data.path !== '') return data.path
  return ''
}
