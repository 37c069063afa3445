/**
 * Members as sign-in leaves them in storage (token and user record), and the change of member the
 * page announces after a sign-in or a sign-out.
 */
import { notifyLoginChanged } from '@/services/pageEvents'

export const MEMBER_A = { phone: '13800000001', token: 'member-a' }
export const MEMBER_B = { phone: '13900000002', token: 'member-b' }

/** Stores the member's token and user record without announcing it (a window that starts signed in). */
export function storeMember(member: { phone: string; token: string }): void {
  localStorage.setItem('token', member.token)
  localStorage.setItem('user', JSON.stringify({ phone: member.phone }))
}

/** Signs the member in, or out with null, and announces the change. */
export function switchMember(member: { phone: string; token: string } | null): void {
  if (member) storeMember(member)
  else localStorage.removeItem('token')
  notifyLoginChanged()
}
