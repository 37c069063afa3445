/** The profile that the rail, the personal centre and the profile popup show. */
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import type { StoredProfile } from '@/services/identity'
import { maskPhone } from '@/utils/format'
import { isRecord, toText } from '@/utils/records'

export interface DisplayProfile {
  avatar: string
  isBound: boolean
  nickname: string
  phone: string
  userId: string
  inviteCode: string
  /** `maskPhone` of `phone`: "未登录" without a valid number. */
  maskedPhone: string
  /** The stored digest of the local password; it only tells whether one is set and is never shown. */
  safeCode: string
}

export const DEFAULT_NICKNAME = '维享优选官'

/**
 * Built from the stored profile and the dashboard frame's user (the sample member overlaid with
 * the stored user record).
 */
export function buildDisplayProfile(profile: StoredProfile, frameUser: unknown): DisplayProfile {
  const user = isRecord(frameUser) ? frameUser : {}
  const isBound = profile.isBound === true
  const phone = profile.phone || ''
  return {
    avatar: profile.avatar || toText(user.avatar) || DEFAULT_AVATAR_URL,
    isBound,
    nickname: isBound ? profile.nickname || toText(user.nickname) || DEFAULT_NICKNAME : '',
    phone,
    userId: profile.userId || toText(user.memberId) || '',
    // Identity fields follow the sign-in at once: nothing of the last member stays after sign-out.
    inviteCode: isBound ? profile.inviteCode || toText(user.invite_code) || toText(user.inviteCode) || '' : '',
    maskedPhone: maskPhone(phone),
    safeCode: profile.safeCode || '',
  }
}
