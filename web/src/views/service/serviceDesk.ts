/**
 * The service desk record of the chat, built from the dashboard record: who the member is, and
 * the support agent shown in the conversation's chips.
 */
import { DEFAULT_AVATAR_URL, type DashboardFrame } from '@/api/mock'
import { maskPhone } from '@/utils/format'
import { isRecord } from '@/utils/records'

export interface ServiceAgent {
  name: string
  avatar: string
  phone: string
  status: string
}

export interface ServiceDesk {
  title: string
  currentUserName: string
  currentUserAvatar: string
  agent: ServiceAgent
}

const SUPPORT_AVATAR_SVG = [
  '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160">',
  '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">',
  '<stop offset="0" stop-color="#fff4f1"/><stop offset="1" stop-color="#ffffff"/></linearGradient></defs>',
  '<rect width="160" height="160" rx="40" fill="url(#g)"/>',
  '<g fill="#e1251b" opacity="0.16"><circle cx="80" cy="60" r="30"/><path d="M26 138c0-32 24-52 54-52s54 20 54 52z"/></g>',
  '<g fill="#e1251b"><circle cx="80" cy="62" r="20"/><path d="M44 124c0-22 16-36 36-36s36 14 36 36z"/></g>',
  '<text x="80" y="150" font-family="Arial, sans-serif" font-size="24" fill="#e1251b" text-anchor="middle">客</text>',
  '</svg>',
].join('')

/** The generated support avatar: a 160 × 160 SVG as a percent-encoded data URL. */
export const SUPPORT_AVATAR_URL = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(SUPPORT_AVATAR_SVG)}`

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export function buildServiceDesk(dashboard: DashboardFrame | null | undefined): ServiceDesk {
  const user: Record<string, unknown> = isRecord(dashboard?.user) ? dashboard.user : {}
  const nickname = text(user.nickname)
  return {
    title: '在线客服中心',
    currentUserName: nickname || '当前账号',
    currentUserAvatar: text(user.avatar) || DEFAULT_AVATAR_URL,
    agent: {
      name: nickname ? `${nickname} 专属客服` : '在线客服',
      avatar: SUPPORT_AVATAR_URL,
      phone: maskPhone(user.phone),
      status: text(user.onlineStatus) || '在线',
    },
  }
}
