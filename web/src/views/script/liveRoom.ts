/** What the feed reads from a live room record of the service. */
import { asRecord } from '@/utils/records'

const PLAY_ADDRESS_FIELDS = [
  'flv_url', 'flvUrl', 'play_url', 'playUrl', 'pull_url', 'pullUrl', 'stream_url', 'streamUrl',
  'live_url', 'liveUrl', 'video_url', 'videoUrl', 'url', 'src',
] as const
const TITLE_FIELDS = ['title', 'name', 'room_title', 'roomTitle', 'tag_text', 'tagText'] as const
const SUBTITLE_FIELDS = [
  'hostNickname', 'host_nickname', 'nickname', 'anchor_name', 'anchorName', 'account_name', 'accountName',
] as const

/** The first of the fields whose value is a text that is not blank, trimmed; empty otherwise. */
function firstText(room: unknown, fields: readonly string[]): string {
  const record = asRecord(room)
  for (const field of fields) {
    const value = record[field]
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  return ''
}

export function roomPlayAddress(room: unknown): string {
  return firstText(room, PLAY_ADDRESS_FIELDS)
}

/** The room's title; the numbered fallback uses the room's position in the feed. */
export function roomTitle(room: unknown, index: number): string {
  return firstText(room, TITLE_FIELDS) || `直播间 ${index + 1}`
}

export function roomSubtitle(room: unknown): string {
  return firstText(room, SUBTITLE_FIELDS)
}

/** ".flv" in any letter case at the very end of the address or directly before a "?". */
export function isFlvAddress(address: string): boolean {
  return /\.flv($|\?)/i.test(address)
}
