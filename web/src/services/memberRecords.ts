/**
 * Records kept per member on this machine (the profile, the remembered payee, a withdrawal whose
 * outcome is not known yet): one record per member, found by the member's normalised phone, under
 * one storage key. A stored value is a list, newest first; it holds a few members at most and the
 * oldest goes first. A record without a phone belongs to nobody and is never handed out. A single
 * record stored on its own (as earlier versions kept it) reads as a list of one.
 */
import { readStoredJson, writeStorageItem } from '@/api/storage'
import { isRecord, type PlainRecord } from '@/utils/records'

/** How many members keep a record of each kind on this machine. */
export const MAX_MEMBER_RECORDS = 5

/** Owners are given as normalised phones (`signedInPhone`), and records are stored with them. */
function normalizedOwner(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

/** The records of a stored value that have an owner, newest first, without duplicates. */
export function memberRecordList(stored: unknown): PlainRecord[] {
  const entries = Array.isArray(stored) ? stored : isRecord(stored) ? [stored] : []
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
 * earlier one, cut to the newest `max` members. A record without an owner changes nothing.
 */
export function withMemberRecord(stored: unknown, record: PlainRecord, max = MAX_MEMBER_RECORDS): PlainRecord[] {
  const owner = normalizedOwner(record.phone)
  const others = memberRecordList(stored).filter((entry) => normalizedOwner(entry.phone) !== owner)
  if (!owner) return others
  return [{ ...record, phone: owner }, ...others].slice(0, max)
}

/** The list without the record of this phone. */
export function withoutMemberRecord(stored: unknown, phone: string): PlainRecord[] {
  const owner = normalizedOwner(phone)
  return memberRecordList(stored).filter((entry) => normalizedOwner(entry.phone) !== owner)
}

// ---- local storage --------------------------------------------------------------------------

export function readMemberRecord(key: string, phone: string): PlainRecord | null {
  return findMemberRecord(readStoredJson(key), phone)
}

/** Stores the record for its owner; false when it has none or storage refused the write. */
export function writeMemberRecord(key: string, record: PlainRecord): boolean {
  if (!normalizedOwner(record.phone)) return false
  return writeStorageItem(key, JSON.stringify(withMemberRecord(readStoredJson(key), record)))
}

export function removeMemberRecord(key: string, phone: string): boolean {
  return writeStorageItem(key, JSON.stringify(withoutMemberRecord(readStoredJson(key), phone)))
}
