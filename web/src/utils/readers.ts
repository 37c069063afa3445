/**
 * Reading rules for service records whose fields come under several names (snake case first, then
 * camel case and older names). Every reader is total: it never throws and always yields its type.
 */
import { asRecord, isPresent, isRecord, toFiniteNumber, toText, type PlainRecord } from './records'

/**
 * An amount: a finite number from a number or a numeric text; an absent value (undefined, null) is
 * 0. Anything else the service sent ("--", "abc", a blank text, NaN) is NaN, which the money
 * formatter shows as "--": a figure that is no number never reads as ￥0.00.
 */
export function readAmount(value: unknown): number {
  return isPresent(value) ? toFiniteNumber(value, Number.NaN) : 0
}

const LEADING_INTEGER = /^[+-]?\d+/

/**
 * A base-10 integer read from the value's leading digits ("12px" → 12, 7.9 → 7); a value that does
 * not parse gives the fallback.
 */
export function readInteger(value: unknown, fallback: number): number {
  if (typeof value === 'number') return Number.isFinite(value) ? Math.trunc(value) : fallback
  if (typeof value !== 'string') return fallback
  const match = LEADING_INTEGER.exec(value.trim())
  if (!match) return fallback
  const parsed = Number.parseInt(match[0], 10)
  return Number.isSafeInteger(parsed) ? parsed : fallback
}

/** The value as trimmed text; absent, null and values without a text form give "". */
export function readText(value: unknown): string {
  return toText(value)
}

/** The value of the first key that is neither absent nor null, or undefined. */
export function firstPresent(record: unknown, keys: readonly string[]): unknown {
  const source = asRecord(record)
  for (const key of keys) {
    if (isPresent(source[key])) return source[key]
  }
  return undefined
}

/** The amount under the first key that is neither absent nor null (0 when none is, or it does not read). */
export function firstAmount(record: unknown, keys: readonly string[]): number {
  return readAmount(firstPresent(record, keys))
}

/** The first non-empty trimmed text among the keys, or "". */
export function firstText(record: unknown, keys: readonly string[]): string {
  const source = asRecord(record)
  for (const key of keys) {
    const text = readText(source[key])
    if (text !== '') return text
  }
  return ''
}

/** A record's identifier as it came: a finite number or a trimmed text; "" otherwise. */
export function readId(value: unknown): number | string {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  return readText(value)
}

/** The reply's `data` member when it is a record, else the reply itself (as a record). */
export function unwrapDataMember(reply: unknown): PlainRecord {
  const source = asRecord(reply)
  return isRecord(source.data) ? source.data : source
}

/**
 * At most this many lines of one list reply are read: pages are small, and a reply that ignores the
 * page size must not make a view hold and draw every line it sends.
 */
export const MAX_LINES_PER_REPLY = 100

/** The value when it is an array (its first MAX_LINES_PER_REPLY elements), else an empty one. */
export function readList(value: unknown): unknown[] {
  if (!Array.isArray(value)) return []
  if (value.length <= MAX_LINES_PER_REPLY) return value
  console.warn(`[readers] List reply of ${value.length} lines; only the first ${MAX_LINES_PER_REPLY} are read`)
  return value.slice(0, MAX_LINES_PER_REPLY)
}

export interface Paging {
  total: number
  page: number
  limit: number
}

/**
 * Paging of a list reply: `total` (default 0, at least 0), `page` (default 1, at least 1) and
 * `limit` (when absent or 0 the number of lines returned; at least 1).
 */
export function readPaging(reply: unknown, lineCount: number): Paging {
  const source = asRecord(reply)
  const total = Math.max(0, readInteger(source.total, 0))
  const page = Math.max(1, readInteger(source.page, 1))
  const declared = readInteger(source.limit, 0)
  const limit = Math.max(1, declared === 0 ? lineCount : declared)
  return { total, page, limit }
}

/** The larger of 1 and total / pageSize rounded up. */
export function countPages(total: number, pageSize: number): number {
  if (!Number.isFinite(total) || !Number.isFinite(pageSize) || pageSize <= 0) return 1
  return Math.max(1, Math.ceil(total / pageSize))
}
