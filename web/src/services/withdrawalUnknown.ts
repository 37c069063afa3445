/**
 * A withdrawal whose outcome is not known: the request went out and no answer said yes or no (a
 * time-out, a cut connection, a 5xx, a reply that is not the service's). The service may have
 * taken it, so it is kept for the member who sent it (amount, method, payee, time, and the
 * requests the wallet listed before it went out) until the service's own records settle it: a
 * request in the wallet's list that was not there before and matches it. Kept per member in local
 * storage, so neither a restart nor a sign-out in between forgets it.
 */
import { nowIso } from '@/api/storage'
import type { RecentWithdrawal } from '@/api/wallet'
import type { PlainRecord } from '@/utils/records'
import { readMemberRecord, removeMemberRecord, writeMemberRecord } from './memberRecords'

export const WITHDRAWAL_UNKNOWN_STORAGE_KEY = 'vl-withdrawal-unknown'

/** The most request ids remembered from the wallet's list before the request went out. */
const MAX_KNOWN_IDS = 50
const MAX_TEXT_LENGTH = 256

export interface UnknownWithdrawal {
  /** The amount as sent (whole yuan, digits). */
  amount: string
  method: string
  realName: string
  contact: string
  receipt: string
  /** When it went out: ISO 8601 UTC with milliseconds. */
  sentAt: string
  /** The requests the wallet listed before it went out: none of them can be this one. */
  knownIds: string[]
}

export interface UnknownWithdrawalInput {
  amount: string
  method: string
  realName: string
  contact?: string
  receiptImages?: readonly string[]
  knownIds: ReadonlyArray<string | number>
}

function text(value: unknown): string {
  return typeof value === 'string' && value.length <= MAX_TEXT_LENGTH ? value.trim() : ''
}

function toUnknown(stored: PlainRecord | null): UnknownWithdrawal | null {
  if (!stored || !/^\d+$/.test(text(stored.amount))) return null
  const ids = Array.isArray(stored.knownIds) ? stored.knownIds : []
  return {
    amount: text(stored.amount),
    method: text(stored.method),
    realName: text(stored.realName),
    contact: text(stored.contact),
    receipt: typeof stored.receipt === 'string' ? stored.receipt.slice(0, 4096) : '',
    sentAt: text(stored.sentAt),
    knownIds: ids.filter((id): id is string => typeof id === 'string').slice(0, MAX_KNOWN_IDS),
  }
}

/**
 * Keeps the request for the member with this phone (the member who sent it) and returns it. The
 * page holds what is returned even when storage refused the write: it is unknown all the same.
 */
export function rememberUnknownWithdrawal(phone: string, input: UnknownWithdrawalInput): UnknownWithdrawal {
  const unknown: UnknownWithdrawal = {
    amount: input.amount.trim(),
    method: input.method,
    realName: input.realName.trim(),
    contact: (input.contact ?? '').trim(),
    receipt: input.receiptImages?.[0] ?? '',
    sentAt: nowIso(),
    knownIds: input.knownIds.slice(0, MAX_KNOWN_IDS).map(String),
  }
  if (phone && !writeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, { ...unknown, phone })) {
    console.warn('[WithdrawalUnknown] A withdrawal of unknown outcome is held by the page only: storage refused it')
  }
  return unknown
}

/** The request of unknown outcome of the member with this phone, or null. */
export function readUnknownWithdrawal(phone: string): UnknownWithdrawal | null {
  return phone ? toUnknown(readMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)) : null
}

export function forgetUnknownWithdrawal(phone: string): void {
  if (phone) removeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)
}

/**
 * The request in the wallet's list that settles it: one that was not listed before it went out,
 * with the same amount, method and payee name. Null while there is none.
 */
export function findSettlingRequest(unknown: UnknownWithdrawal, recent: readonly RecentWithdrawal[]): RecentWithdrawal | null {
  const known = new Set(unknown.knownIds)
  const amount = Number(unknown.amount)
  return (
    recent.find(
      (request) =>
        !known.has(String(request.id)) &&
        request.amount === amount &&
        request.pay_type === unknown.method &&
        request.real_name.trim() === unknown.realName,
    ) ?? null
  )
}

const METHOD_LABELS: Readonly<Record<string, string>> = { alipay: '支付宝', wechat: '微信' }

function clockText(iso: string): string {
  const time = new Date(iso)
  if (Number.isNaN(time.getTime())) return ''
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(time.getHours())}:${pad(time.getMinutes())}`
}

/**
 * "上一笔提现（¥51，微信，11:55）结果未知…": what is not known, in the member's words. `checking`:
 * the page is still reading the wallet on its schedule; once that has ended, the member is sent to
 * the records instead of being told a check is under way.
 */
export function unknownWithdrawalText(unknown: UnknownWithdrawal, checking = true): string {
  const parts = [`¥${unknown.amount}`, METHOD_LABELS[unknown.method] ?? '', clockText(unknown.sentAt)].filter((part) => part !== '')
  const next = checking ? '正在向服务核对' : '请在提现记录中核对'
  return `上一笔提现（${parts.join('，')}）结果未知，可能已提交成功。${next}，核对完成前请勿重复提交。`
}
