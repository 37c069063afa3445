import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  clearWithdrawalDraft,
  loadWithdrawalDraft,
  MAX_DRAFT_PICTURE_LENGTH,
  saveWithdrawalDraft,
  WITHDRAWAL_DRAFT_DB_NAME,
  WITHDRAWAL_DRAFT_STORAGE_KEY,
  WITHDRAWAL_DRAFT_STORE,
} from '@/services/withdrawalDraft'
import { FakeIndexedDb } from './withdrawal-fakeIndexedDb'

const ISO_UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

let idb: FakeIndexedDb

function useDatabase(database: FakeIndexedDb | undefined): void {
  vi.stubGlobal('indexedDB', database)
}

function localCopy(): unknown {
  const text = localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY)
  return text === null ? null : JSON.parse(text)
}

beforeEach(() => {
  localStorage.clear()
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
    // the local copy: four keys in this order, no pictures
    const stored = localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY) ?? ''
    expect(Object.keys(JSON.parse(stored))).toEqual(['method', 'realName', 'contact', 'updatedAt'])
    expect(idb.record(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, 'latest')).toEqual({ id: 'latest', ...saved })
    expect(await loadWithdrawalDraft()).toEqual(saved)
    expect(idb.closed).toBe(idb.opened)
  })

  it('a clear removes both copies; a read begun meanwhile waits for it and finds no payee', async () => {
    await saveWithdrawalDraft({ method: 'wechat', realName: '甲', contact: '', receiptImages: ['/a.png'] })
    const cleared = clearWithdrawalDraft()
    expect(localCopy()).toBeNull()
    const read = loadWithdrawalDraft()
    await cleared
    expect(idb.record(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, 'latest')).toBeUndefined()
    expect(await read).toEqual({ method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' })
    expect(idb.closed).toBe(idb.opened)

    // Without a database only the local copy goes, and nothing fails.
    useDatabase(undefined)
    await saveWithdrawalDraft({ method: 'alipay', realName: '乙', contact: 'b@x.cn' })
    await clearWithdrawalDraft()
    expect(localCopy()).toBeNull()
  })

  it('merges the copies: texts from local storage where set, pictures from the record where it has any', async () => {
    await saveWithdrawalDraft({ method: 'wechat', realName: '王五', contact: '', receiptImages: ['/db.png'] })
    localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify({ method: 'alipay', realName: '', contact: 'acc@x.cn', updatedAt: '' }))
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
    expect(localCopy()).toEqual({ method: 'wechat', realName: '赵六', contact: '', receiptImages: ['/r.png'], updatedAt: saved.updatedAt })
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
