/** The service's system notice, shown once per start of the page when the settings switch it on. */
import { showDialog } from 'vant'
import type { SystemSettings } from '@/services/systemSettings'
import { toText } from '@/utils/records'

export interface SystemNotice {
  title: string
  message: string
}

/** The notice to show for the settings, or null: it needs the switch to read as the number 1 and a title or a content. */
export function systemNoticeFrom(settings: Pick<SystemSettings, 'systemNoticeEnabled' | 'systemNoticeTitle' | 'systemNoticeContent'>): SystemNotice | null {
  const enabled = settings.systemNoticeEnabled
  const asNumber = typeof enabled === 'number' ? enabled : typeof enabled === 'string' && enabled.trim() !== '' ? Number(enabled) : NaN
  if (asNumber !== 1) return null
  const title = toText(settings.systemNoticeTitle)
  const message = toText(settings.systemNoticeContent)
  if (!title && !message) return null
  return { title: title || '公告', message }
}

/** The kit's alert dialog with the one button "我已知晓". */
export async function showSystemNotice(notice: SystemNotice): Promise<void> {
  try {
    await showDialog({ title: notice.title, message: notice.message, confirmButtonText: '我已知晓' })
  } catch {
    // the dialog was closed another way; nothing to do
  }
}
