import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  loadWithdrawalDraft,
  MAX_DRAFT_PICTURE_LENGTH,
  saveWithdrawalDraft,
  WITHDRAWAL_DRAFT_DB_NAME,
  WITHDRAWAL_DRAFT_STORAGE_KEY,
  WITHDRAWAL_DRAFT_STORE,
} from '@/services/withdrawalDraft'
import { MEMBER_A, MEMBER_B, switchMember } from './members'
import { FakeIndexedDb } from './withdrawal-fakeIndexedDb'

const ISO_UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

let idb: FakeIndexedDb

function useDatabase(database: FakeIndexedDb | undefined): void {
  vi.stubGlobal('indexedDB', database)
}

/** The local copies of every member, newest first; null when nothing was stored. */
function localCopies(): unknown[] | null {
  const text = localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY)
  return text === null ? null : JSON.parse(text)
}

/** The local copy of the member signed in first (A). */
function localCopy(): unknown {
  return localCopies()?.find((copy) => (copy as { phone?: unknown }).phone === MEMBER_A.phone) ?? null
}

/** The database's payees of every member, newest first. */
function databaseCopies(): unknown {
  return (idb.record(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, 'latest') as { members?: unknown } | undefined)?.members
}

beforeEach(() => {
  localStorage.clear()
  switchMember(MEMBER_A)
  idb = new FakeIndexedDb()
  useDatabase(idb)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('withdrawal draft store', () => {
  it('keeps the texts in local storage and everything in the database, then reads them back', async () => {
    const saved = await saveWithdrawalDraft({
      method: 'wechat',
      realName: ' 李四 ',
      contact: ' ',
      receiptImages: ['/a.png', '', '  ', '/b.png', '/c.png', '/d.png', '/e.png', '/f.png'],
    })
    expect(saved).toMatchObject({ method: 'wechat', realName: '李四', contact: '', receiptImages: ['/a.png', '/b.png', '/c.png', '/d.png', '/e.png'] })
    expect(saved.updatedAt).toMatch(ISO_UTC_MS)
    // the local copy: the texts in this order, no pictures, then the owner's phone
    expect(Object.keys(localCopy() as object)).toEqual(['method', 'realName', 'contact', 'updatedAt', 'phone'])
    expect(databaseCopies()).toEqual([{ ...saved, phone: MEMBER_A.phone }])
    expect(await loadWithdrawalDraft()).toEqual(saved)
    expect(idb.closed).toBe(idb.opened)
  })

  it.each([
    ['another member', () => switchMember(MEMBER_B)],
    ['a signed-out window', () => switchMember(null)],
  ])('keeps the payee for its member: %s reads none, the member signed in again finds it', async (_name, switchAway) => {
    const saved = await saveWithdrawalDraft({ method: 'alipay', realName: '甲', contact: 'a@x.cn' })
    const savedWithPictures = await (async () => {
      idb.failWrite = true
      const draft = await saveWithdrawalDraft({ method: 'wechat', realName: '甲', receiptImages: ['/a.png'] })
      idb.failWrite = false
      return draft
    })()
    switchAway()
    expect(await loadWithdrawalDraft()).toEqual({ method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' })
    switchMember(MEMBER_A)
    expect(await loadWithdrawalDraft()).toEqual({ ...saved, method: 'wechat', receiptImages: savedWithPictures.receiptImages, updatedAt: savedWithPictures.updatedAt })
  })

  it('shows a copy without an owner to nobody, and saves nothing signed out', async () => {
    localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify({ method: 'alipay', realName: '无主', contact: 'x@x.cn', receiptImages: ['/x.png'], updatedAt: '' }))
    idb.seed(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, { id: 'latest', method: 'wechat', realName: '无主', contact: '', receiptImages: ['/y.png'], updatedAt: '' })
    expect(await loadWithdrawalDraft()).toEqual({ method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' })

    localStorage.clear()
    switchMember(null)
    await saveWithdrawalDraft({ method: 'alipay', realName: '乙', contact: 'b@x.cn' })
    expect(localCopies()).toBeNull()
  })

  it('merges the copies: texts from local storage where set, pictures from the record where it has any', async () => {
    await saveWithdrawalDraft({ method: 'wechat', realName: '王五', contact: '', receiptImages: ['/db.png'] })
    localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify([{ method: 'alipay', realName: '', contact: 'acc@x.cn', updatedAt: '', phone: MEMBER_A.phone }]))
    expect(await loadWithdrawalDraft()).toMatchObject({ method: 'alipay', realName: '王五', contact: 'acc@x.cn', receiptImages: ['/db.png'] })

    // an unparsable local copy counts as empty
    localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, '{not json')
    expect(await loadWithdrawalDraft()).toMatchObject({ method: 'wechat', realName: '王五', receiptImages: ['/db.png'] })
  })

  it.each([
    ['IndexedDB is missing', () => useDatabase(undefined)],
    ['the database does not open', () => (idb.failOpen = true)],
    ['the write fails', () => (idb.failWrite = true)],
  ])('keeps the pictures in local storage when %s, so they come back', async (_name, breakDatabase) => {
    breakDatabase()
    const saved = await saveWithdrawalDraft({ method: 'wechat', realName: '赵六', contact: '', receiptImages: ['/r.png'] })
    expect(localCopy()).toEqual({ method: 'wechat', realName: '赵六', contact: '', receiptImages: ['/r.png'], updatedAt: saved.updatedAt, phone: MEMBER_A.phone })
    expect(await loadWithdrawalDraft()).toEqual(saved)
    expect(idb.closed).toBe(idb.opened)
  })

  it('lets a newer local copy with its own pictures win over an older record', async () => {
    await saveWithdrawalDraft({ method: 'wechat', realName: '甲', receiptImages: ['/old.png'] })
    await new Promise((resolve) => setTimeout(resolve, 2))
    idb.failWrite = true
    await saveWithdrawalDraft({ method: 'wechat', realName: '甲', receiptImages: ['/new.png'] })
    expect((await loadWithdrawalDraft()).receiptImages).toEqual(['/new.png'])
    // the next save that reaches the database drops the pictures from the local copy again
    idb.failWrite = false
    await saveWithdrawalDraft({ method: 'alipay', realName: '甲', contact: 'a@b.cn', receiptImages: [] })
    expect(localCopy()).not.toHaveProperty('receiptImages')
    expect(await loadWithdrawalDraft()).toMatchObject({ method: 'alipay', contact: 'a@b.cn', receiptImages: [] })
  })

  it('comes up empty with neither copy, and when both reads fail', async () => {
    const empty = { method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' }
    expect(await loadWithdrawalDraft()).toEqual(empty)
    idb.failOpen = true
    expect(await loadWithdrawalDraft()).toEqual(empty)
  })

  it('leaves out oversized values and survives a full local storage', async () => {
    const huge = `data:image/png;base64,${'A'.repeat(MAX_DRAFT_PICTURE_LENGTH)}`
    const saved = await saveWithdrawalDraft({ method: 'wechat', realName: '乙', receiptImages: [huge, '/ok.png'] })
    expect(saved.receiptImages).toEqual(['/ok.png'])

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    idb.failWrite = true
    await expect(saveWithdrawalDraft({ method: 'alipay', realName: '丙', contact: 'c' })).resolves.toMatchObject({ realName: '丙' })
  })
})
