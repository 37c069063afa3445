/**
 * The member's streaming accounts: the five requests and the reading of one account record.
 */
import { apiGet, apiPost } from './client'
import { API_ENDPOINTS } from './endpoints'
import { asRecord, isRecord, toFiniteNumber, toText, type PlainRecord } from '@/utils/records'

export type StreamAccountId = number | string

/** One account card. Fields that no view shows are part of the record all the same. */
export interface StreamAccount {
  id?: StreamAccountId
  accountName: string
  /** The account's phone number: shown (masked) and copied (in full). */
  accountCode: string
  platformName: string
  liveRoomName: string
  status: string
  bindStatus: string
  purchaseTime: string
  activate_time_text: string
  expireTime: string
  totalEarnings: number
  total_earnings_amount: string
  followers: number
  lastUpdatedAt: string
}

export interface StreamAccountPage {
  list: StreamAccount[]
  /** The service's count of all the member's accounts; null when the reply carries none. */
  total: number | null
}

/** 1 enables the chosen accounts, 2 disables them. */
export type StreamAccountStatusValue = 1 | 2

export const STREAM_ACCOUNT_PAGE_SIZE = 6
/** At most this many entries of one reply are read, whatever the service sends. */
export const MAX_ACCOUNTS_PER_REPLY = 100
export const STATUS_EXPIRED = '失效'
export const STATUS_VALID = '有效'
export const STATUS_DISABLED = '禁用'

/** A value that counts as given: not missing, not 0 and, for a text, not blank. */
function isGiven(value: unknown): boolean {
  if (value === undefined || value === null || value === 0) return false
  return typeof value !== 'string' || value.trim() !== ''
}

/** The text of the first source that is given, else the fallback. */
function firstText(record: PlainRecord, keys: readonly string[], fallback = ''): string {
  for (const key of keys) {
    if (isGiven(record[key])) {
      const text = toText(record[key])
      if (text) return text
    }
  }
  return fallback
}

function readId(value: unknown): StreamAccountId | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined
  if (typeof value === 'string') return value.trim() === '' ? undefined : value.trim()
  return undefined
}

/** `status_text` when given (not empty, 0 or missing), else the number `status`: 0 "失效", 1 "有效", anything else "禁用". */
export function accountStatusText(record: PlainRecord): string {
  const text = firstText(record, ['status_text'])
  if (text) return text
  const code = toFiniteNumber(record.status, Number.NaN)
  if (code === 0) return STATUS_EXPIRED
  if (code === 1) return STATUS_VALID
  return STATUS_DISABLED
}

const pad = (value: number) => String(value).padStart(2, '0')

/** Seconds since the epoch as local "YYYY-MM-DD HH:mm"; empty for 0, missing or unreadable values. */
export function formatEpochMinutes(value: unknown): string {
  const seconds = toFiniteNumber(value, 0)
  if (seconds === 0) return ''
  const date = new Date(seconds * 1000)
  if (Number.isNaN(date.getTime())) return ''
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`
}

export function mapStreamAccount(value: unknown): StreamAccount {
  const record = asRecord(value)
  return {
    id: readId(record.id),
    accountName: firstText(record, ['account_name', 'account_phone']),
    accountCode: toText(record.account_phone),
    platformName: '维洛推流',
    liveRoomName: firstText(record, ['package_name'], '推流账号'),
    status: accountStatusText(record),
    bindStatus: '已绑定',
    purchaseTime: toText(record.create_time),
    activate_time_text: toText(record.activate_time_text),
    expireTime: formatEpochMinutes(record.expire_time),
    totalEarnings: 0,
    total_earnings_amount: toText(record.total_earnings_amount) || '0.00',
    followers: 0,
    lastUpdatedAt: firstText(record, ['update_time', 'create_time']),
  }
}

/** Every status can be ticked except "失效"; an account without an id has nothing to send. */
export function isSelectableAccount(account: Pick<StreamAccount, 'id' | 'status'>): boolean {
  return account.id !== undefined && account.status !== STATUS_EXPIRED
}

export type AccountStatusTone = 'online' | 'offline' | 'disabled'

/** Green for "有效" and "启用", red for "停用", grey for any other text. */
export function accountStatusTone(status: string): AccountStatusTone {
  if (status === '有效' || status === '启用') return 'online'
  if (status === '停用') return 'offline'
  return 'disabled'
}

export const MALFORMED_ACCOUNTS_TEXT = '推流账号数据格式异常'

/**
 * One page of the member's accounts. A reply that is no page at all (no record, a `list` that is
 * not a list, neither a list nor a total) fails: it must not read as a member without accounts.
 */
export async function fetchStreamAccounts(page: number, limit: number): Promise<StreamAccountPage> {
  const data: unknown = await apiGet(API_ENDPOINTS.streamAccounts, { params: { page, limit } })
  const record = asRecord(data)
  const rawList = record.list
  const readTotal = toFiniteNumber(record.total, Number.NaN)
  const total = Number.isNaN(readTotal) ? null : Math.max(0, Math.floor(readTotal))
  const listGiven = rawList !== undefined && rawList !== null
  if (!isRecord(data) || (listGiven && !Array.isArray(rawList)) || (!listGiven && total === null)) {
    throw new Error(MALFORMED_ACCOUNTS_TEXT)
  }
  const list = Array.isArray(rawList) ? rawList.slice(0, MAX_ACCOUNTS_PER_REPLY).map(mapStreamAccount) : []
  return { list, total }
}

export async function activateStreamAccounts(codes: readonly string[]): Promise<void> {
  await apiPost(API_ENDPOINTS.streamActivate, { activation_codes: [...codes] })
}

export async function batchEnableStreamAccounts(): Promise<void> {
  await apiPost(API_ENDPOINTS.streamBatchEnable)
}

export async function batchDisableStreamAccounts(): Promise<void> {
  await apiPost(API_ENDPOINTS.streamBatchDisable)
}

export async function batchModifyStreamAccounts(ids: readonly StreamAccountId[], status: StreamAccountStatusValue): Promise<void> {
  await apiPost(API_ENDPOINTS.streamBatchModify, { ids: [...ids], status })
}
