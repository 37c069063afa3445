/** Picture and avatar addresses of the chat view. */
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import { resolveMediaUrl } from '@/services/identity'
import type { ChatMessage } from '@/utils/chatMessages'

/** A message picture: data URLs unchanged, anything else through the media resolver. */
export function chatImageSrc(address: string): string {
  if (address.startsWith('data:')) return address
  return resolveMediaUrl(address)
}

/** An avatar: data URLs and local paths unchanged, others resolved; empty gives the default picture. */
export function avatarSrc(address: unknown): string {
  const value = typeof address === 'string' ? address.trim() : ''
  if (!value) return DEFAULT_AVATAR_URL
  if (value.startsWith('data:') || value.startsWith('/') || value.startsWith('.')) return value
  return resolveMediaUrl(value) || DEFAULT_AVATAR_URL
}

/** The avatar of one message: its own `sender_avatar` (cleaned of quotes and spaces) or the role's default. */
export function messageAvatarSrc(message: Pick<ChatMessage, 'role' | 'sender_avatar'>, memberAvatar: string, agentAvatar: string): string {
  const own = (message.sender_avatar ?? '').trim().replace(/[`'" ]/g, '')
  if (own) return avatarSrc(own)
  return avatarSrc(message.role === 'user' ? memberAvatar : agentAvatar)
}

/**
 * A CSS `url()` holding `address` as a quoted string: quotes, backslashes and line breaks are
 * escaped, so that no address can end the string and add to the declaration it is used in.
 */
export function cssUrl(address: string): string {
  const quoted = address.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)
  return `url("${quoted}")`
}
