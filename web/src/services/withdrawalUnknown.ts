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
 *
 * A request the member sent anyway while others were unknown, and that the service accepted, is
 * kept beside them too, marked accepted: once listed it looks just like an unknown one of the same
 * amount and payee and would settle it wrongly. Such a record is not of unknown outcome: it is never
 * named to the member, stops no press, and only claims its own listed request (the latest that fits
 * it) before the unknown ones take theirs. It goes once it has claimed it, once no unknown of the
 * member is left for it to protect, and first when the list is full.
 */
import type { RecentWithdrawal, ServiceClock } from '@/api/wallet'
import { payTypeLabel } from '@/api/wallet'
import { nowIso } from '@/api/storage'
import type { PlainRecord } from '@/utils/records'
import { isRecord } from '@/utils/records'
import { KEPT_MEMBER_RECORD_LIMIT, readMemberRecord, removeMemberRecord, writeMemberRecord } from './memberRecords'

export const WITHDRAWAL_UNKNOWN_STORAGE_KEY = 'vl-withdrawal-unknown'

/**
 * The most requests of unknown outcome one member can have; the page sends no more past it. Accepted
 * records count too and make room for an unknown one.
 */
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
  /** The service accepted it (sent anyway while others were unknown): kept only to claim its own listed request. */
  accepted?: boolean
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
    ...(stored.accepted === true ? { accepted: true } : {}),
  }
}

/** Still of unknown outcome (not an accepted record). */
export function isOpenWithdrawal(entry: UnknownWithdrawal): boolean {
  return entry.accepted !== true
}

/** The member's stored requests, oldest first. A record as earlier versions kept it (one request) reads as one. */
function storedUnknowns(record: PlainRecord | null): UnknownWithdrawal[] {
  if (!record) return []
  const entries = Array.isArray(record.requests) ? record.requests.slice(0, MAX_UNKNOWN_WITHDRAWALS) : [record]
  return keptWithdrawals(entries.map(toUnknown).filter((entry): entry is UnknownWithdrawal => entry !== null))
}

function sortedBySend(list: UnknownWithdrawal[]): UnknownWithdrawal[] {
  return [...list].sort((a, b) => Date.parse(a.sentAt) - Date.parse(b.sentAt))
}

/**
 * What a member's list keeps, oldest first: every unknown request; accepted records only while an
 * unknown one is left, and only as many as fit beside the unknown ones within the limit (the
 * oldest go first).
 */
export function keptWithdrawals(list: readonly UnknownWithdrawal[]): UnknownWithdrawal[] {
  const sorted = sortedBySend([...list])
  const open = sorted.filter(isOpenWithdrawal)
  if (open.length === 0) return []
  const accepted = sorted.filter((entry) => !isOpenWithdrawal(entry))
  const room = Math.max(0, MAX_UNKNOWN_WITHDRAWALS - open.length)
  const keptAccepted = new Set(accepted.slice(accepted.length - Math.min(room, accepted.length)))
  return sorted.filter((entry) => isOpenWithdrawal(entry) || keptAccepted.has(entry))
}

function writeUnknowns(phone: string, list: readonly UnknownWithdrawal[]): boolean {
  const kept = keptWithdrawals(list)
  if (kept.length === 0) return removeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)
  return writeMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, { phone, requests: kept, updatedAt: nowIso() }, KEPT_MEMBER_RECORD_LIMIT)
}

/** Two entries for the same request (the page's copy and the stored one). */
export function sameUnknown(a: UnknownWithdrawal, b: UnknownWithdrawal): boolean {
  return a.sentAt === b.sentAt && a.amount === b.amount && isOpenWithdrawal(a) === isOpenWithdrawal(b)
}

/** The list with `entry` in place of its earlier copy, as the member's list keeps it. */
export function withKeptWithdrawal(list: readonly UnknownWithdrawal[], entry: UnknownWithdrawal): UnknownWithdrawal[] {
  return keptWithdrawals([...list.filter((held) => !sameUnknown(held, entry)), entry])
}

/** Everything kept for the member with this phone (the unknown requests and the accepted records), oldest first. */
export function readKeptWithdrawals(phone: string): UnknownWithdrawal[] {
  return phone ? storedUnknowns(readMemberRecord(WITHDRAWAL_UNKNOWN_STORAGE_KEY, phone)) : []
}

/** The requests of unknown outcome of the member with this phone, oldest first. */
export function readUnknownWithdrawals(phone: string): UnknownWithdrawal[] {
  return readKeptWithdrawals(phone).filter(isOpenWithdrawal)
}

/**
 * Keeps one more request for the member with this phone (the member who sent it), beside every
 * one kept already, and returns it. The page holds what is returned even when storage refused
 * the write: it is unknown all the same.
 */
export function rememberUnknownWithdrawal(phone: string, input: UnknownWithdrawalInput): UnknownWithdrawal {
  const unknown = withdrawalOf(input)
  const list = withKeptWithdrawal(readKeptWithdrawals(phone), unknown)
  // None kept already is dropped to make room (an accepted record aside): past the limit storage does not take the new one.
  if (phone && (list.length > MAX_UNKNOWN_WITHDRAWALS || !writeUnknowns(phone, list))) {
    console.warn('[WithdrawalUnknown] A withdrawal of unknown outcome is held by the page only: storage refused it')
  }
  return unknown
}

/**
 * Keeps the record of a request the service accepted while requests of the member with this phone
 * were unknown, and returns it. Storage keeps it only while an unknown one is kept and the list has
 * room; the page holds what is returned all the same.
 */
export function rememberAcceptedWithdrawal(phone: string, input: UnknownWithdrawalInput): UnknownWithdrawal {
  const accepted: UnknownWithdrawal = { ...withdrawalOf(input), accepted: true }
  if (phone) writeUnknowns(phone, withKeptWithdrawal(readKeptWithdrawals(phone), accepted))
  return accepted
}

function withdrawalOf(input: UnknownWithdrawalInput): UnknownWithdrawal {
  return {
    amount: input.amount.trim(),
    method: input.method,
    realName: input.realName.trim(),
    contact: (input.contact ?? '').trim(),
    receipt: input.receiptImages?.[0] ?? '',
    sentAt: input.sentAt ?? nowIso(),
    knownIds: input.knownIds.slice(0, MAX_KNOWN_IDS).map(String),
    clock: input.clock,
  }
}

/**
 * The list after these settlements: every entry settled goes. A request an accepted record claimed
 * is no other's: every entry left counts it among the requests listed before it went out, so the
 * record's going leaves the request to none of them.
 */
export function withoutSettled(list: readonly UnknownWithdrawal[], settlements: readonly Settlement[]): UnknownWithdrawal[] {
  const claimed = settlements.filter(({ unknown }) => !isOpenWithdrawal(unknown)).map(({ request }) => String(request.id))
  const left = list.filter((entry) => !settlements.some(({ unknown }) => sameUnknown(entry, unknown)))
  if (claimed.length === 0) return keptWithdrawals(left)
  return keptWithdrawals(left.map((entry) => ({ ...entry, knownIds: [...new Set([...claimed, ...entry.knownIds])].slice(0, MAX_KNOWN_IDS) })))
}

/** Ends the member's entries these settlements settled, as `withoutSettled` does. */
export function endSettledWithdrawals(phone: string, settlements: readonly Settlement[]): void {
  if (phone) writeUnknowns(phone, withoutSettled(readKeptWithdrawals(phone), settlements))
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
 * The requests of the wallet's list that settle the kept entries, one for one. First each accepted
 * record, newest first, claims the latest listed request that can be its own (not listed before it
 * went out, describing it, created no earlier than it went out): its own is certainly listed once
 * the list shows it, and never left for an older unknown one. Then each unknown request, oldest
 * first, takes the earliest listed request left that can be its own.
 */
export function settleUnknownWithdrawals(unknowns: readonly UnknownWithdrawal[], recent: readonly RecentWithdrawal[]): Settlement[] {
  const listed = recent
    .map((request) => ({ request, id: String(request.id), latest: latestCreationMs(request.create_time_text) }))
    .filter((entry): entry is { request: RecentWithdrawal; id: string; latest: number } => entry.latest !== null)
    .sort((a, b) => a.latest - b.latest)
  const taken = new Set<string>()
  const settled: Settlement[] = []
  const claim = (unknown: UnknownWithdrawal, candidates: typeof listed) => {
    const known = new Set(unknown.knownIds)
    const earliest = earliestCreationMs(unknown)
    const match = candidates.find(
      (entry) => !taken.has(entry.id) && !known.has(entry.id) && entry.latest >= earliest && describesRequest(unknown, entry.request),
    )
    if (!match) return
    taken.add(match.id)
    settled.push({ unknown, request: match.request })
  }
  const latestFirst = [...listed].reverse()
  const bySend = sortedBySend([...unknowns])
  for (const accepted of [...bySend].reverse().filter((entry) => !isOpenWithdrawal(entry))) claim(accepted, latestFirst)
  for (const unknown of bySend.filter(isOpenWithdrawal)) claim(unknown, listed)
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
export function unknownWithdrawalText(kept: readonly UnknownWithdrawal[], checking = true): string {
  const unknowns = kept.filter(isOpenWithdrawal)
  if (unknowns.length === 0) return ''
  const named = sortedBySend([...unknowns]).map(requestWords).join('；')
  const subject = unknowns.length === 1 ? '上一笔提现' : `${unknowns.length}笔提现`
  const next = checking ? '正在向服务核对' : '请在提现记录中核对'
  return `${subject}（${named}）结果未知，可能已提交成功。${next}，核对完成前请勿重复提交。`
}
