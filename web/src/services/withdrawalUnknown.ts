/**
 * Withdrawals whose outcome is not known: a request went out and no answer said yes or no (a
 * time-out, a cut connection, a 5xx, a reply that is not the service's). The service may have
 * taken it, so it is kept for the member who sent it until the service's own records settle it.
 * A member may have several (each sent on the member's explicit choice past the last); every one
 * is kept, in local storage per member, so neither a restart nor a sign-out in between forgets it.
 *
 * A request in the wallet's list settles one of them when
 * - it was not among the requests the wallet listed just before that one went out (read afresh
 *   for the purpose, never an older list);
 * - it has the same amount, method and payee name;
 * - the service created it at or after the moment that one went out. The service writes
 *   `create_time_text` on its own wall clock in China Standard Time (UTC+8 all year), in whole
 *   seconds. Its clock is set against this machine's by the date of the wallet reply read just
 *   before the send (`ServiceClock`: the offset, and how far it may be off); when that reply
 *   carried no date the page could read, the two clocks are taken to agree within
 *   `UNMEASURED_CLOCK_TOLERANCE_MS`. On top of either, `SETTLE_MARGIN_MS` of margin.
 * One listed request settles one unknown request, never two: the oldest unknown takes the earliest
 * listed request that fits it, the next one the next, and so on.
 */
import type { RecentWithdrawal, ServiceClock } from '@/api/wallet'
import { payTypeLabel } from '@/api/wallet'
import { nowIso } from '@/api/storage'
import type { PlainRecord } from '@/utils/records'
import { isRecord } from '@/utils/records'
import { KEPT_MEMBER_RECORD_LIMIT, readMemberRecord, removeMemberRecord, writeMemberRecord } from './memberRecords'

export const WITHDRAWAL_UNKNOWN_STORAGE_KEY = 'vl-withdrawal-unknown'

/** The most requests of unknown outcome one member can have; the page sends no more past it. */
export const MAX_UNKNOWN_WITHDRAWALS = 10
/** The most request ids remembered from the wallet's list before a request went out. */
const MAX_KNOWN_IDS = 50
const MAX_TEXT_LENGTH = 256
const MAX_RECEIPT_LENGTH = 4096

/** The offset of the service's `create_time_text` from UTC: China Standard Time. */
export const SERVICE_UTC_OFFSET_MS = 8 * 60 * 60 * 1000
/** How far the two clocks are taken to differ at most when the service's could not be read. */
export const UNMEASURED_CLOCK_TOLERANCE_MS = 60_000
/** Margin on top of the clock's own uncertainty. */
export const SETTLE_MARGIN_MS = 1_000

export interface UnknownWithdrawal {
  /** The amount as sent (whole yuan, digits). */
  amount: string
  method: string
  realName: string
  contact: string
  receipt: string
  /** When it went out on this machine's clock: ISO 8601 UTC with milliseconds. */
  sentAt: string
  /** The requests the wallet listed just before it went out: none of them can be this one. */
  knownIds: string[]
  /** The service's clock against this machine's at the send; null when it could not be read. */
  clock: ServiceClock | null
}

export interface UnknownWithdrawalInput {
  amount: string
  method: string
  realName: string
  contact?: string
  receiptImages?: readonly string[]
  /** The ids of the wallet read just before the send. */
  knownIds: ReadonlyArray<string | number>
  /** The service's clock, from that same read. */
  clock: ServiceClock | null
  /** When it went out (now when not given). */
  sentAt?: string
}

function text(value: unknown): string {
  return typeof value === 'string' && value.length <= MAX_TEXT_LENGTH ? value.trim() : ''
}

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

function toClock(value: unknown): ServiceClock | null {
  if (!isRecord(value)) return null
  const offsetMs = finite(value.offsetMs)
  const uncertaintyMs = finite(value.uncertaintyMs)
  return offsetMs !== null && uncertaintyMs !== null && uncertaintyMs >= 0 ? { offsetMs, uncertaintyMs } : null
}

function toUnknown(stored: unknown): UnknownWithdrawal | null {
  if (!isRecord(stored) || !/^\d+$/.test(text(stored.amount))) return null
  const sentAt = text(stored.sentAt)
  if (Number.isNaN(Date.parse(sentAt))) return null
  const ids = Array.isArray(stored.knownIds) ? stored.knownIds.slice(0, MAX_KNOWN_IDS) : []
  return {
    amount: text(stored.amount),
    method: text(stored.method),
    realName: text(stored.realName),
    contact: text(stored.contact),
    receipt: typeof stored.receipt === 'string' ? stored.receipt.slice(0, MAX_RECEIPT_LENGTH) : '',
    sentAt,
    knownIds: ids.filter((id): id is string => typeof id === 'string'),
    clock: toClock(stored.clock),
  }
}

/** The member's stored requests, oldest first. A record as earlier versions kept it (one request) reads as one. */
function storedUnknowns(record: PlainRecord | null): UnknownWithdrawal[] {
  if (!record) return []
  const entries = Array.isArray(record.requests) ? record.requests.slice(0, MAX_UNKNOWN_WITHDRAWALS) : [record]
  return sortedBySend(entries.map(toUnknown).filter((entry): entry is UnknownWithdrawal => entry !== null))
}

function sortedBySend(list: UnknownWithdrawal[]): UnknownWithdrawal[] {
  return [...list].sort((a, b) => Date.parse(a.sentAt) - Date.parse(b.sentAt))
}

function writeUnknowns(phone: string, list: readonly UnknownWithdrawal[]): boolean {
  if (list.length === 0) return removeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)
  return writeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, { phone, requests: list, updatedAt: nowIso() }, KEPT_MEMBER_RECORD_LIMIT)
}

/** Two entries for the same request (the page's copy and the stored one). */
export function sameUnknown(a: UnknownWithdrawal, b: UnknownWithdrawal): boolean {
  return a.sentAt === b.sentAt && a.amount === b.amount
}

/** The requests of unknown outcome of the member with this phone, oldest first. */
export function readUnknownWithdrawals(phone: string): UnknownWithdrawal[] {
  return phone ? storedUnknowns(readMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)) : []
}

/**
 * Keeps one more request for the member with this phone (the member who sent it), beside every
 * one kept already, and returns it. The page holds what is returned even when storage refused
 * the write: it is unknown all the same.
 */
export function rememberUnknownWithdrawal(phone: string, input: UnknownWithdrawalInput): UnknownWithdrawal {
  const unknown: UnknownWithdrawal = {
    amount: input.amount.trim(),
    method: input.method,
    realName: input.realName.trim(),
    contact: (input.contact ?? '').trim(),
    receipt: input.receiptImages?.[0] ?? '',
    sentAt: input.sentAt ?? nowIso(),
    knownIds: input.knownIds.slice(0, MAX_KNOWN_IDS).map(String),
    clock: input.clock,
  }
  const list = sortedBySend([...readUnknownWithdrawals(phone).filter((entry) => !sameUnknown(entry, unknown)), unknown])
  // None kept already is dropped to make room: past the limit storage does not take the new one.
  if (phone && (list.length > MAX_UNKNOWN_WITHDRAWALS || !writeUnknowns(phone, list))) {
    console.warn('[WithdrawalUnknown] A withdrawal of unknown outcome is held by the page only: storage refused it')
  }
  return unknown
}

/** Ends these requests of the member (settled, or the member's own choice). */
export function forgetUnknownWithdrawals(phone: string, settled: readonly UnknownWithdrawal[]): void {
  if (!phone) return
  const kept = readUnknownWithdrawals(phone).filter((entry) => !settled.some((done) => sameUnknown(entry, done)))
  writeUnknowns(phone, kept)
}

/** Ends every request of unknown outcome of the member. */
export function forgetAllUnknownWithdrawals(phone: string): void {
  if (phone) removeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)
}

const SERVICE_TIME = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?$/

/**
 * The latest moment (UTC milliseconds) a `create_time_text` can stand for: the text is on the
 * service's clock in UTC+8 and cut to the second (or the minute when it has no seconds). Null for
 * a text that is no such time.
 */
export function latestCreationMs(createTimeText: string): number | null {
  const match = SERVICE_TIME.exec(createTimeText.trim().slice(0, 32))
  if (!match) return null
  const [year, month, day, hour, minute] = match.slice(1, 6).map(Number)
  const second = match[6] === undefined ? 0 : Number(match[6])
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null
  const wallClock = Date.UTC(year, month - 1, day, hour, minute, second)
  return wallClock - SERVICE_UTC_OFFSET_MS + (match[6] === undefined ? 59_999 : 999)
}

/** The earliest moment on the service's clock (UTC milliseconds) at which it can have created the request. */
export function earliestCreationMs(unknown: UnknownWithdrawal): number {
  const offset = unknown.clock?.offsetMs ?? 0
  const tolerance = unknown.clock?.uncertaintyMs ?? UNMEASURED_CLOCK_TOLERANCE_MS
  return Date.parse(unknown.sentAt) + offset - tolerance - SETTLE_MARGIN_MS
}

function describesRequest(unknown: UnknownWithdrawal, request: RecentWithdrawal): boolean {
  return request.amount === Number(unknown.amount) && request.pay_type === unknown.method && request.real_name.trim() === unknown.realName
}

export interface Settlement {
  unknown: UnknownWithdrawal
  request: RecentWithdrawal
}

/**
 * The requests of the wallet's list that settle requests of unknown outcome, one for one: each
 * unknown, oldest first, takes the earliest listed request that was not listed before it went
 * out, describes it, and was created no earlier than it went out.
 */
export function settleUnknownWithdrawals(unknowns: readonly UnknownWithdrawal[], recent: readonly RecentWithdrawal[]): Settlement[] {
  const listed = recent
    .map((request) => ({ request, id: String(request.id), latest: latestCreationMs(request.create_time_text) }))
    .filter((entry): entry is { request: RecentWithdrawal; id: string; latest: number } => entry.latest !== null)
    .sort((a, b) => a.latest - b.latest)
  const taken = new Set<string>()
  const settled: Settlement[] = []
  for (const unknown of sortedBySend([...unknowns])) {
    const known = new Set(unknown.knownIds)
    const earliest = earliestCreationMs(unknown)
    const match = listed.find(
      (entry) => !taken.has(entry.id) && !known.has(entry.id) && entry.latest >= earliest && describesRequest(unknown, entry.request),
    )
    if (!match) continue
    taken.add(match.id)
    settled.push({ unknown, request: match.request })
  }
  return settled
}

function clockText(iso: string): string {
  const time = new Date(iso)
  if (Number.isNaN(time.getTime())) return ''
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(time.getHours())}:${pad(time.getMinutes())}`
}

function requestWords(unknown: UnknownWithdrawal): string {
  return [`¥${unknown.amount}`, payTypeLabel(unknown.method), clockText(unknown.sentAt)].filter((part) => part !== '').join('，')
}

/**
 * "上一笔提现（¥51，微信，11:55）结果未知…": what is not known, in the member's words, naming every
 * request still open. `checking`: the page is still reading the wallet on its schedule; once that
 * has ended, the member is sent to the records instead of being told a check is under way.
 */
export function unknownWithdrawalText(unknowns: readonly UnknownWithdrawal[], checking = true): string {
  if (unknowns.length === 0) return ''
  const named = sortedBySend([...unknowns]).map(requestWords).join('；')
  const subject = unknowns.length === 1 ? '上一笔提现' : `${unknowns.length}笔提现`
  const next = checking ? '正在向服务核对' : '请在提现记录中核对'
  return `${subject}（${named}）结果未知，可能已提交成功。${next}，核对完成前请勿重复提交。`
}
