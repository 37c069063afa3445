/** Picture and avatar addresses of the chat view, and the checked avatars its bubbles show. */
import { effectScope, getCurrentScope, onScopeDispose, ref, type EffectScope } from 'vue'
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import { useCheckedPicture, type CheckedPicture } from '@/composables/useCheckedPicture'
import { resolveMediaUrl } from '@/services/identity'
import type { ChatMessage } from '@/utils/chatMessages'
import { SUPPORT_AVATAR_URL } from './serviceDesk'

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

/** Avatar addresses a chat view keeps checked; past it, the one used least recently goes. */
export const MAX_CHECKED_AVATARS = 32

/**
 * The checked avatar of each address, for a chat view: many bubbles share the same two or three
 * avatars, so each address is checked once and every bubble showing it gets the same checked URL
 * (for a CSS background, see `cssUrl`). The generated support avatar is the page's own picture and
 * is shown as it is. Everything is let go of with the view.
 */
export function useCheckedAvatars(limit = MAX_CHECKED_AVATARS): (address: string) => CheckedPicture {
  const own: CheckedPicture = { url: ref(SUPPORT_AVATAR_URL), status: ref('ready'), note: ref('') }
  /** In order of use, the least recently used first. */
  const checked = new Map<string, { picture: CheckedPicture; scope: EffectScope }>()

  if (getCurrentScope()) {
    onScopeDispose(() => {
      for (const entry of checked.values()) entry.scope.stop()
      checked.clear()
    })
  }

  return (address: string) => {
    if (address === SUPPORT_AVATAR_URL) return own
    const hit = checked.get(address)
    if (hit) {
      checked.delete(address)
      checked.set(address, hit)
      return hit.picture
    }
    const scope = effectScope(true)
    const picture = scope.run(() => useCheckedPicture(address))!
    checked.set(address, { picture, scope })
    for (const [oldest, entry] of checked) {
      if (checked.size <= limit) break
      checked.delete(oldest)
      entry.scope.stop()
    }
    return picture
  }
}
