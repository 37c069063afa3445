/** Sign-in and registration against the service, and what is kept of the reply. */
import { apiPost } from '@/api/client'
import { API_ENDPOINTS } from '@/api/endpoints'
import { isPresent, isRecord, type PlainRecord } from '@/utils/records'
import { getCaptchaKey } from './captcha'
import type { UserRecord } from './identity'

export interface LoginForm {
  phone: string
  password: string
  code: string
}

export interface RegisterForm extends LoginForm {
  invite_code?: string
}

const TOKEN_REPLY_FIELDS = ['token', 'accessToken', 'access_token', 'authToken', 'userToken', 'Authorization'] as const
const USER_REPLY_FIELDS = ['user', 'userInfo', 'member', 'memberInfo', 'profile'] as const

function requireCaptchaKey(): string {
  const key = getCaptchaKey()
  if (!key) throw new Error('请先获取验证码')
  return key
}

export async function login({ phone, password, code }: LoginForm): Promise<unknown> {
  const captchaKey = requireCaptchaKey()
  return apiPost(API_ENDPOINTS.authLogin, { phone, password, code, captcha_key: captchaKey })
}

export async function register({ phone, password, code, invite_code = '' }: RegisterForm): Promise<unknown> {
  const captchaKey = requireCaptchaKey()
  return apiPost(API_ENDPOINTS.authRegister, { phone, password, code, invite_code, captcha_key: captchaKey })
}

/** The token of a sign-in reply, unchanged; empty when there is none. */
export function pickToken(reply: unknown): string {
  if (!isRecord(reply)) return ''
  for (const field of TOKEN_REPLY_FIELDS) {
    const value = reply[field]
    if (typeof value === 'string' && value.trim() !== '') return value
  }
  return ''
}

function firstText(values: unknown[]): string {
  for (const value of values) {
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
    if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  }
  return ''
}

/** The user record stored at sign-in: the service's user object with phone, agent level and invite code set over it. */
export function buildUserRecord(reply: unknown, typedPhone: unknown): UserRecord {
  const root: PlainRecord = isRecord(reply) ? reply : {}
  const source = USER_REPLY_FIELDS.map((field) => root[field]).find(isRecord) ?? {}
  const agentLevel = [source.agent_level, source.agentLevel, root.agent_level, root.agentLevel].find(isPresent)
  return {
    ...source,
    phone: firstText([source.phone, source.mobile, source.mobilePhone, root.phone, root.mobile, root.mobilePhone, typedPhone]),
    agent_level: agentLevel ?? 0,
    invite_code: firstText([source.invite_code, source.inviteCode]),
  }
}

let signInShown = false

/**
 * The sign-in popup is open (set by the sign-in state the layout holds). A request of the service
 * for a signed-in member then asks the member nothing: they are already at signing in.
 */
export function markSignInShown(shown: boolean): void {
  signInShown = shown
}

export function isSignInShown(): boolean {
  return signInShown
}
