/**
 * Records kept per member on this machine (the profile, the remembered payee, withdrawals whose
 * outcome is not known yet): one record per member, found by the member's normalised phone, under
 * one storage key. A stored value is a list, newest first. A record without a phone belongs to
 * nobody and is never handed out. A single record stored on its own (as earlier versions kept it)
 * reads as a list of one.
 *
 * Most kinds keep a few members and the oldest goes first. A record of money whose outcome is not
 * known is never dropped to make room: past its (larger) limit the new record is refused, so the
 * caller knows storage did not take it, and every record already kept stays.
 */
import { readStoredJson, writeStorageItem } from '@/api/storage'
import { isRecord, type PlainRecord } from '@/utils/records'
import { normalizePhone } from './identity'

/** How many members keep a record of each kind on this machine; past it the oldest goes. */
export const MAX_MEMBER_RECORDS = 5
/** How many members keep a record that is never dropped; past it a new member's is refused. */
export const MAX_KEPT_MEMBER_RECORDS = 50
/** The most entries of a stored list that are read at all. */
const MAX_STORED_ENTRIES = 64

export interface MemberRecordLimit {
  /** How many members keep a record of this kind. */
  max: number
  /** Past `max`: true drops the member who saved longest ago, false refuses the new member's record. */
  dropOldest: boolean
}

export const MEMBER_RECORD_LIMIT: MemberRecordLimit = Object.freeze({ max: MAX_MEMBER_RECORDS, dropOldest: true })
export const KEPT_MEMBER_RECORD_LIMIT: MemberRecordLimit = Object.freeze({ max: MAX_KEPT_MEMBER_RECORDS, dropOldest: false })

function normalizedOwner(value: unknown): string {
  return normalizePhone(value)
}

/** The records of a stored value that have an owner, newest first, without duplicates. */
function memberRecordList(stored: unknown): PlainRecord[] {
  const entries = Array.isArray(stored) ? stored.slice(0, MAX_STORED_ENTRIES) : isRecord(stored) ? [stored] : []
  const seen = new Set<string>()
  const list: PlainRecord[] = []
  for (const entry of entries) {
    if (!isRecord(entry)) continue
    const owner = normalizedOwner(entry.phone)
    if (!owner || seen.has(owner)) continue
    seen.add(owner)
    list.push(entry)
  }
  return list
}

/** The record of the member with this phone; null for an empty phone or when there is none. */
export function findMemberRecord(stored: unknown, phone: string): PlainRecord | null {
  const owner = normalizedOwner(phone)
  if (!owner) return null
  return memberRecordList(stored).find((entry) => normalizedOwner(entry.phone) === owner) ?? null
}

/**
 * The list with `record` (which carries its owner's `phone`) first, in place of that member's
 * earlier one, held to the limit. A record without an owner changes nothing. Null when the limit
 * refuses a new member's record (the list as stored stays as it is).
 */
export function withMemberRecord(stored: unknown, record: PlainRecord): PlainRecord[]
export function withMemberRecord(stored: unknown, record: PlainRecord, limit: MemberRecordLimit): PlainRecord[] | null
export function withMemberRecord(stored: unknown, record: PlainRecord, limit: MemberRecordLimit = MEMBER_RECORD_LIMIT): PlainRecord[] | null {
  const owner = normalizedOwner(record.phone)
  const others = memberRecordList(stored).filter((entry) => normalizedOwner(entry.phone) !== owner)
  if (!owner) return others
  if (!limit.dropOldest && others.length >= limit.max) return null
  return [{ ...record, phone: owner }, ...others].slice(0, limit.max)
}

/** The list without the record of this phone. */
function withoutMemberRecord(stored: unknown, phone: string): PlainRecord[] {
  const owner = normalizedOwner(phone)
  return memberRecordList(stored).filter((entry) => normalizedOwner(entry.phone) !== owner)
}

// ---- local storage --------------------------------------------------------------------------

export function readMemberRecord(key: string, phone: string): PlainRecord | null {
  return findMemberRecord(readStoredJson(key), phone)
}

/** Stores the record for its owner; false when it has none, the limit refused it or storage did. */
export function writeMemberRecord(key: string, record: PlainRecord, limit: MemberRecordLimit = MEMBER_RECORD_LIMIT): boolean {
  if (!normalizedOwner(record.phone)) return false
  const list = withMemberRecord(readStoredJson(key), record, limit)
  return list !== null && writeStorageItem(key, JSON.stringify(list))
}

export function removeMemberRecord(key: string, phone: string): boolean {
  return writeStorageItem(key, JSON.stringify(withoutMemberRecord(readStoredJson(key), phone)))
}
