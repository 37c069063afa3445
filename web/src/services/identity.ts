/**
 * The member's identity as kept in local storage: token, service user object, binding record
 * (phone and local password digest), local profile and remembered logins; the profile rebuilt
 * from them, and the phone, password and captcha rules.
 */
import { API_ORIGIN, MAX_UPLOAD_SIZE } from '@/api/config'
import { readStorageItem, readStoredJson, TOKEN_KEYS, clearStoredTokens, writeStorageItem, nowIso } from '@/api/storage'
import { isRecord, type PlainRecord } from '@/utils/records'
import { readMemberRecord, writeMemberRecord } from './memberRecords'
import { hashSafeCode } from './passwordDigest'

export const BINDING_STORAGE_KEY = 'vl-system-overview-binding'
export const PROFILE_STORAGE_KEY = 'vl-system-overview-profile'
export const ACCOUNTS_STORAGE_KEY = 'vl-system-overview-accounts'
export const MAX_REMEMBERED_LOGINS = 20

/** Keys that may hold a user object, in lookup order. */
export const USER_OBJECT_KEYS = [
  'userInfo',
  'userinfo',
  'user_info',
  'memberInfo',
  'member_info',
  'accountInfo',
  'account_info',
  'profile',
  'user',
] as const

export const NICKNAME_FIELDS = ['nickname', 'nickName', 'userName', 'username', 'name', 'memberName', 'memberNickname']
export const AVATAR_FIELDS = ['avatar', 'avatarUrl', 'avatarURL', 'headImg', 'headimg', 'headImage', 'portrait', 'photo']
export const USER_ID_FIELDS = ['memberId', 'memberID', 'member_id', 'userId', 'userID', 'user_id', 'uid']
export const INVITE_CODE_FIELDS = ['invite_code', 'inviteCode', 'referralCode', 'referral_code']
export const PHONE_FIELDS = ['phone', 'mobile', 'mobilePhone', 'telephone', 'tel', 'userPhone']

export type ProfileSource = 'auth' | 'binding' | 'none'

export interface StoredProfile {
  source: ProfileSource
  isBound: boolean
  phone: string
  safeCode: string
  userId: string
  inviteCode: string
  nickname: string
  avatar: string
}

/** The service's user object as stored at sign-in, with three fields set over it. */
export interface UserRecord extends PlainRecord {
  phone: string
  agent_level: unknown
  invite_code: string
}

export interface BindingRecord {
  phone: string
  safeCode: string
  updatedAt: string
}

export interface ProfileRecord {
  nickname: string
  avatar: string
  updatedAt: string
  /** The phone of the member who saved it; the record shows for that member only. */
  phone: string
}

export interface RememberedLogin {
  phone: string
  inviteCode: string
  code: string
  rememberPassword: boolean
  updatedAt: string
}

export const uploadLimits = Object.freeze({ baseUrl: API_ORIGIN, maxFileSize: MAX_UPLOAD_SIZE })

// ---- rules ---------------------------------------------------------------------------------

export function normalizePhone(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : ''
  const digits = text.replace(/\D/g, '')
  if (digits.length === 11) return digits
  if (digits.length === 13 && digits.startsWith('86')) return digits.slice(2)
  return text
}

export function isValidPhone(value: unknown): boolean {
  return /^1[3-9]\d{9}$/.test(normalizePhone(value))
}

export function isValidPassword(value: unknown): boolean {
  return typeof value === 'string' && /^[A-Za-z0-9]{6,32}$/.test(value.trim())
}

export function isValidCaptchaCode(value: unknown): boolean {
  return typeof value === 'string' && /^[A-Za-z0-9]{4,6}$/.test(value.trim())
}

// ---- lookups ---------------------------------------------------------------------------------

/** The first value among the keys that is non-empty after trimming, trimmed. */
export function readFirstStoredText(keys: readonly string[]): string {
  for (const key of keys) {
    const value = readStorageItem(key)
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  return ''
}

/** The first key whose text parses as JSON to an object (arrays included). */
export function readFirstStoredObject(keys: readonly string[] = USER_OBJECT_KEYS): PlainRecord | unknown[] | null {
  for (const key of keys) {
    const value = readStoredJson(key)
    if (typeof value === 'object' && value !== null) return value as PlainRecord | unknown[]
  }
  return null
}

const MAX_FIELD_DEPTH = 3

/** Searches an object (and its nested objects, four levels in all) for a non-empty text field. */
export function findUserField(value: unknown, names: readonly string[], depth = 0): string {
  if (typeof value !== 'object' || value === null || depth > MAX_FIELD_DEPTH) return ''
  const record = value as PlainRecord
  for (const name of names) {
    const field = record[name]
    if (typeof field === 'string' && field.trim() !== '') return field.trim()
  }
  for (const member of Object.values(record)) {
    if (typeof member === 'object' && member !== null) {
      const found = findUserField(member, names, depth + 1)
      if (found) return found
    }
  }
  return ''
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export function readStoredProfile(): StoredProfile {
  const token = readFirstStoredText(TOKEN_KEYS)
  const user = readFirstStoredObject(USER_OBJECT_KEYS)
  const binding = readBindingRecord()
  const bindingPhone = normalizePhone(binding.phone)
  const bindingCode = trimmedText(binding.safeCode)
  const userId = findUserField(user, USER_ID_FIELDS)
  const inviteCode = findUserField(user, INVITE_CODE_FIELDS)
  // Each member's saved profile counts for that member only.
  const ownRecord = (phone: string): PlainRecord => readMemberRecord(PROFILE_STORAGE_KEY, phone) ?? {}
  const bound = (source: ProfileSource, phone: string): StoredProfile => {
    const record = ownRecord(phone)
    const nickname = trimmedText(record.nickname) || findUserField(user, NICKNAME_FIELDS)
    const avatar = trimmedText(record.avatar) || findUserField(user, AVATAR_FIELDS)
    return { source, isBound: true, phone, safeCode: bindingCode, userId, inviteCode, nickname, avatar }
  }

  if (token && user) {
    const userPhone = normalizePhone(findUserField(user, PHONE_FIELDS))
    if (isValidPhone(userPhone)) return bound('auth', userPhone)
  }
  if (token && isValidPhone(bindingPhone)) return bound('binding', bindingPhone)
  return { source: 'none', isBound: false, phone: '', safeCode: '', userId, inviteCode, nickname: '', avatar: '' }
}

function asRecordOrEmpty(value: unknown): PlainRecord {
  return isRecord(value) ? value : {}
}

// ---- binding and profile records ---------------------------------------------------------------

export function readBindingRecord(): Partial<BindingRecord> {
  return asRecordOrEmpty(readStoredJson(BINDING_STORAGE_KEY)) as Partial<BindingRecord>
}

/**
 * The binding record of a phone and a local password given in clear text: only the salted digest
 * is kept. Null when the phone or the password breaks its rule; rejects when the digest fails.
 * Sign-in computes it before it stores anything, so a failure leaves no half identity behind.
 */
export async function prepareBinding({ phone, safeCode }: { phone: unknown; safeCode: unknown }): Promise<BindingRecord | null> {
  const normalized = normalizePhone(phone)
  if (!isValidPhone(normalized) || !isValidPassword(safeCode)) return null
  const digest = await hashSafeCode(String(safeCode).trim())
  return { phone: normalized, safeCode: digest, updatedAt: nowIso() }
}

export function writeBinding(record: BindingRecord): boolean {
  return writeStorageItem(BINDING_STORAGE_KEY, JSON.stringify(record))
}

/**
 * Writes the binding record (see `prepareBinding`). Skipped (resolving false) when the phone or
 * the password breaks its rule or storage refuses the write; rejects when the digest fails.
 */
export async function saveBinding(values: { phone: unknown; safeCode: unknown }): Promise<boolean> {
  const record = await prepareBinding(values)
  return record ? writeBinding(record) : false
}

/**
 * Saves the profile (nickname and avatar) for the member signed in now, who alone will see it,
 * beside the profiles of the other members of this machine; it stays across sign-outs and
 * restarts. False when nothing was saved: signed out, or storage refused the write.
 */
export function saveProfileRecord({ nickname, avatar }: { nickname: unknown; avatar: unknown }): boolean {
  const phone = signedInPhone()
  if (!phone) return false
  const record: ProfileRecord = { nickname: trimmedText(nickname), avatar: trimmedText(avatar), updatedAt: nowIso(), phone }
  return writeMemberRecord(PROFILE_STORAGE_KEY, { ...record })
}

/** The phone of the member signed in now; empty when signed out. */
export function signedInPhone(): string {
  const profile = readStoredProfile()
  return profile.isBound ? profile.phone : ''
}

/** Sign-out: only the six token keys go; user, binding, profile, remembered logins and referral code stay. */
export function clearSessionTokens(): void {
  clearStoredTokens()
}

// ---- remembered logins ------------------------------------------------------------------------

export function readRememberedLogins(): RememberedLogin[] {
  const value = readStoredJson(ACCOUNTS_STORAGE_KEY)
  if (!Array.isArray(value)) return []
  return value.filter((entry): entry is RememberedLogin => isRecord(entry))
}

export function latestRememberedLogin(): RememberedLogin | null {
  return readRememberedLogins()[0] ?? null
}

export function findRememberedLogin(phone: unknown): RememberedLogin | null {
  const wanted = normalizePhone(phone)
  if (!wanted) return null
  return readRememberedLogins().find((entry) => normalizePhone(entry.phone) === wanted) ?? null
}

export function rememberLogin(entry: { phone: unknown; inviteCode?: unknown; code?: unknown; rememberPassword?: unknown }): void {
  const phone = normalizePhone(entry.phone)
  if (!isValidPhone(phone)) return
  const next: RememberedLogin = {
    phone,
    inviteCode: trimmedText(entry.inviteCode),
    code: trimmedText(entry.code),
    rememberPassword: Boolean(entry.rememberPassword),
    updatedAt: nowIso(),
  }
  const others = readRememberedLogins().filter((existing) => normalizePhone(existing.phone) !== phone)
  const list = [next, ...others].slice(0, MAX_REMEMBERED_LOGINS)
  writeStorageItem(ACCOUNTS_STORAGE_KEY, JSON.stringify(list))
}

// ---- pictures -------------------------------------------------------------------------------

const UNCHANGED_MEDIA_PREFIXES = ['http://', 'https://', 'data:', '/assets/', 'assets/', '@/assets/', '/src/assets/', 'src/assets/']

/** A picture address as the page can load it: service paths are put on the API origin. */
export function resolveMediaUrl(path: unknown): string {
  const text = typeof path === 'string' ? path.trim() : ''
  if (!text) return ''
  if (UNCHANGED_MEDIA_PREFIXES.some((prefix) => text.startsWith(prefix))) return text
  if (text.startsWith('/')) return API_ORIGIN + text
  return `${API_ORIGIN}/${text}`
}
