/**
 * The withdrawal draft: the payee details of the last accepted request, kept twice so they come
 * back after a restart. Local storage holds the texts; IndexedDB holds the texts and the receipt
 * pictures. When IndexedDB is missing or refuses the write, the pictures go into the local copy as
 * well, so a saved payee is never lost.
 *
 * The payee belongs to the member who entered it: each member of this machine has a payee of their
 * own in both copies, found by the phone of the member signed in when it was saved (a few members
 * at most, the oldest goes first; a copy without a phone belongs to nobody). So it comes back when
 * that member signs in again, after a restart too, and no other member ever reads it or replaces
 * it. A save checks after its await that the member it began for is still signed in before it
 * writes again.
 */
import { memberTicket } from '@/api/memberGeneration'
import { nowIso } from '@/api/storage'
import { signedInPhone } from './identity'
import { findMemberRecord, readMemberRecord, withMemberRecord, writeMemberRecord } from './memberRecords'
import { describeError } from '@/utils/log'
import { isRecord } from '@/utils/records'

export interface WithdrawalDraft {
  method: string
  realName: string
  contact: string
  receiptImages: string[]
  updatedAt: string
}

export interface WithdrawalDraftInput {
  method?: unknown
  realName?: unknown
  contact?: unknown
  receiptImages?: unknown
}

export const WITHDRAWAL_DRAFT_STORAGE_KEY = 'vl-withdrawal-form-draft'
export const WITHDRAWAL_DRAFT_DB_NAME = 'vl-local-cache'
export const WITHDRAWAL_DRAFT_DB_VERSION = 1
export const WITHDRAWAL_DRAFT_STORE = 'withdrawal-drafts'
export const WITHDRAWAL_DRAFT_RECORD_ID = 'latest'
export const MAX_DRAFT_PICTURES = 5
/** Longest text kept per field and per picture address; longer values are left out of the draft. */
export const MAX_DRAFT_TEXT_LENGTH = 256
export const MAX_DRAFT_PICTURE_LENGTH = 4096

const DB_OPEN_FAILED = '本地草稿数据库打开失败'
const DB_WRITE_FAILED = '本地草稿保存失败'
const DB_READ_FAILED = '本地草稿读取失败'

function boundedText(value: unknown, limit: number): string {
  if (typeof value !== 'string') return ''
  const text = value.trim()
  return text.length <= limit ? text : ''
}

/** Trimmed texts, only non-empty picture texts (at most five), each bounded in length. */
export function normalizeWithdrawalDraft(input: unknown): WithdrawalDraft {
  const source = isRecord(input) ? input : {}
  const pictures = Array.isArray(source.receiptImages) ? source.receiptImages : []
  return {
    method: boundedText(source.method, MAX_DRAFT_TEXT_LENGTH),
    realName: boundedText(source.realName, MAX_DRAFT_TEXT_LENGTH),
    contact: boundedText(source.contact, MAX_DRAFT_TEXT_LENGTH),
    receiptImages: pictures
      .map((picture) => boundedText(picture, MAX_DRAFT_PICTURE_LENGTH))
      .filter((picture) => picture !== '')
      .slice(0, MAX_DRAFT_PICTURES),
    updatedAt: boundedText(source.updatedAt, 64),
  }
}

function emptyDraft(): WithdrawalDraft {
  return { method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' }
}

// ---- local storage ---------------------------------------------------------------------------

/**
 * The owner's local copy: texts only, unless the pictures have nowhere else to go; then its
 * owner's phone. A full or refused storage keeps what it had.
 */
function writeLocalCopy(draft: WithdrawalDraft, owner: string, withPictures: boolean): void {
  const record: Record<string, unknown> = { method: draft.method, realName: draft.realName, contact: draft.contact }
  if (withPictures) record.receiptImages = draft.receiptImages
  record.updatedAt = draft.updatedAt
  record.phone = owner
  writeMemberRecord(WITHDRAWAL_DRAFT_STORAGE_KEY, record)
}

interface LocalCopy {
  draft: WithdrawalDraft
  /** The copy carries its own picture list (written when IndexedDB could not take them). */
  hasPictures: boolean
}

function readLocalCopy(owner: string): LocalCopy {
  const stored = readMemberRecord(WITHDRAWAL_DRAFT_STORAGE_KEY, owner)
  return { draft: normalizeWithdrawalDraft(stored), hasPictures: isRecord(stored) && Array.isArray(stored.receiptImages) }
}

/** The members' payees held by the database record: its list, or the record itself as one. */
function databaseMembers(stored: unknown): unknown {
  return isRecord(stored) && Array.isArray(stored.members) ? stored.members : stored
}

// ---- IndexedDB -------------------------------------------------------------------------------

function databaseFactory(): IDBFactory | null {
  try {
    return globalThis.indexedDB ?? null
  } catch {
    return null
  }
}

function openDraftDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest
    try {
      request = factory.open(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_DB_VERSION)
    } catch {
      reject(new Error(DB_OPEN_FAILED))
      return
    }
    request.onupgradeneeded = () => {
      const db = request.result
      if (!db.objectStoreNames.contains(WITHDRAWAL_DRAFT_STORE)) db.createObjectStore(WITHDRAWAL_DRAFT_STORE, { keyPath: 'id' })
    }
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(new Error(DB_OPEN_FAILED))
    request.onblocked = () => reject(new Error(DB_OPEN_FAILED))
  })
}

/** Runs one change of the draft store in a read-write transaction; resolves once it is stored. */
async function changeDatabase(factory: IDBFactory, change: (store: IDBObjectStore) => void): Promise<void> {
  const db = await openDraftDatabase(factory)
  try {
    await new Promise<void>((resolve, reject) => {
      let transaction: IDBTransaction
      try {
        transaction = db.transaction(WITHDRAWAL_DRAFT_STORE, 'readwrite')
        change(transaction.objectStore(WITHDRAWAL_DRAFT_STORE))
      } catch {
        reject(new Error(DB_WRITE_FAILED))
        return
      }
      transaction.oncomplete = () => resolve()
      transaction.onerror = () => reject(new Error(DB_WRITE_FAILED))
      transaction.onabort = () => reject(new Error(DB_WRITE_FAILED))
    })
  } finally {
    db.close()
  }
}

/** Puts the owner's payee into the record in one read-write transaction, beside the other members'. */
function writeDatabaseRecord(factory: IDBFactory, draft: WithdrawalDraft, owner: string): Promise<void> {
  const entry = {
    method: draft.method,
    realName: draft.realName,
    contact: draft.contact,
    receiptImages: [...draft.receiptImages],
    updatedAt: draft.updatedAt,
    phone: owner,
  }
  return changeDatabase(factory, (store) => {
    const read = store.get(WITHDRAWAL_DRAFT_RECORD_ID)
    read.onsuccess = () => {
      store.put({ id: WITHDRAWAL_DRAFT_RECORD_ID, members: withMemberRecord(databaseMembers(read.result), entry) })
    }
  })
}

async function readDatabaseRecord(factory: IDBFactory): Promise<unknown> {
  const db = await openDraftDatabase(factory)
  try {
    return await new Promise<unknown>((resolve, reject) => {
      let request: IDBRequest
      try {
        request = db.transaction(WITHDRAWAL_DRAFT_STORE, 'readonly').objectStore(WITHDRAWAL_DRAFT_STORE).get(WITHDRAWAL_DRAFT_RECORD_ID)
      } catch {
        reject(new Error(DB_READ_FAILED))
        return
      }
      request.onsuccess = () => resolve(request.result)
      request.onerror = () => reject(new Error(DB_READ_FAILED))
    })
  } finally {
    db.close()
  }
}

// ---- the two operations ----------------------------------------------------------------------

/**
 * Stores the payee details for the member signed in now and returns the stored draft; storage
 * failures are swallowed. Signed out, nothing is stored. After a change of member the save stops
 * where it stands: the local fallback is not written for a member no longer signed in.
 */
export async function saveWithdrawalDraft(input: WithdrawalDraftInput): Promise<WithdrawalDraft> {
  const member = memberTicket()
  const owner = signedInPhone()
  const draft = normalizeWithdrawalDraft({ ...input, updatedAt: nowIso() })
  if (!owner) return draft
  writeLocalCopy(draft, owner, false)
  const factory = databaseFactory()
  if (!factory) {
    writeLocalCopy(draft, owner, true)
    return draft
  }
  try {
    await writeDatabaseRecord(factory, draft, owner)
  } catch (error) {
    if (!member.isCurrent()) return draft
    console.warn('[WithdrawalDraft] Draft kept in local storage only:', describeError(error))
    writeLocalCopy(draft, owner, true)
  }
  return draft
}

/**
 * The draft merged from both copies: the texts from the local copy where it has them, else from
 * the database record; the pictures from the record, else from the local copy. A local copy that
 * carries its own pictures and is at least as new as the record wins for the pictures (the record
 * then missed the last save). Only the copies of the member signed in now count: signed out, or
 * for another member, the draft comes up empty.
 */
export async function loadWithdrawalDraft(): Promise<WithdrawalDraft> {
  const owner = signedInPhone()
  if (!owner) return emptyDraft()
  const local = readLocalCopy(owner)
  let record = emptyDraft()
  const factory = databaseFactory()
  if (factory) {
    try {
      const stored = findMemberRecord(databaseMembers(await readDatabaseRecord(factory)), owner)
      if (stored) record = normalizeWithdrawalDraft(stored)
    } catch (error) {
      console.warn('[WithdrawalDraft] Draft record not read:', describeError(error))
    }
  }
  const localIsNewer = local.hasPictures && local.draft.updatedAt !== '' && local.draft.updatedAt >= record.updatedAt
  const pick = (key: 'method' | 'realName' | 'contact' | 'updatedAt') => local.draft[key] || record[key]
  return {
    method: pick('method'),
    realName: pick('realName'),
    contact: pick('contact'),
    updatedAt: pick('updatedAt'),
    receiptImages: localIsNewer || record.receiptImages.length === 0 ? [...local.draft.receiptImages] : [...record.receiptImages],
  }
}
