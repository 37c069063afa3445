/**
 * What a member keeps on this machine is kept per member: each of a few members finds their own
 * profile and payee after another member saved theirs; a record without an owner shows for nobody;
 * signed out nothing is saved; past the limit the member who saved longest ago loses theirs, except
 * for a withdrawal of unknown outcome, which is never dropped to make room.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MAX_KEPT_MEMBER_RECORDS, MAX_MEMBER_RECORDS } from '@/services/memberRecords'
import { readUnknownWithdrawals, rememberUnknownWithdrawal } from '@/services/withdrawalUnknown'
import { PROFILE_STORAGE_KEY, readStoredProfile, saveProfileRecord } from '@/services/identity'
import { loadWithdrawalDraft, saveWithdrawalDraft, WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORAGE_KEY, WITHDRAWAL_DRAFT_STORE } from '@/services/withdrawalDraft'
import { MEMBER_A, MEMBER_B, switchMember } from './members'
import { FakeIndexedDb } from './withdrawal-fakeIndexedDb'

type Member = { phone: string; token: string }

/** A member of this machine by number: 13700000000 + n. */
const member = (n: number): Member => ({ phone: String(13700000000 + n), token: `member-${n}` })

interface Kind {
  name: string
  key: string
  save: (value: string) => Promise<unknown>
  /** What the member signed in now finds; empty when nothing. */
  read: () => Promise<string>
  /** Puts a record as an earlier version left it, for nobody in particular. */
  seedWithoutOwner: (idb: FakeIndexedDb) => void
}

const KINDS: Kind[] = [
  {
    name: 'the profile',
    key: PROFILE_STORAGE_KEY,
    save: async (value) => saveProfileRecord({ nickname: value, avatar: '' }),
    read: async () => readStoredProfile().nickname,
    seedWithoutOwner: () => localStorage.setItem(PROFILE_STORAGE_KEY, JSON.stringify({ nickname: '无主', avatar: '', updatedAt: '' })),
  },
  {
    name: 'the payee',
    key: WITHDRAWAL_DRAFT_STORAGE_KEY,
    save: (value) => saveWithdrawalDraft({ method: 'alipay', realName: value, contact: `${value}@pay.cn` }),
    read: async () => (await loadWithdrawalDraft()).realName,
    seedWithoutOwner: (idb) => {
      localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify({ method: 'alipay', realName: '无主', contact: 'x@x.cn', updatedAt: '' }))
      idb.seed(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, { id: 'latest', members: [{ method: 'wechat', realName: '无主', receiptImages: ['/y.png'], updatedAt: '' }] })
    },
  },
]

let idb: FakeIndexedDb

beforeEach(() => {
  localStorage.clear()
  idb = new FakeIndexedDb()
  vi.stubGlobal('indexedDB', idb)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe.each(KINDS)('$name, per member', (kind) => {
  it('A and B each save theirs and each finds their own, whoever saved last', async () => {
    switchMember(MEMBER_A)
    await kind.save('甲')
    switchMember(MEMBER_B)
    expect(await kind.read()).not.toBe('甲')
    await kind.save('乙')
    switchMember(null)
    expect(await kind.read()).toBe('')
    switchMember(MEMBER_A)
    expect(await kind.read()).toBe('甲')
    switchMember(MEMBER_B)
    expect(await kind.read()).toBe('乙')
  })

  it('a record without an owner shows for nobody', async () => {
    kind.seedWithoutOwner(idb)
    switchMember(MEMBER_A)
    expect(await kind.read()).toBe('')
    // and it does not stand in the way of the member's own
    await kind.save('甲')
    expect(await kind.read()).toBe('甲')
  })

  it('signed out nothing is saved', async () => {
    switchMember(null)
    await kind.save('无人')
    expect(localStorage.getItem(kind.key)).toBeNull()
    switchMember(MEMBER_A)
    expect(await kind.read()).toBe('')
  })

  it(`keeps ${MAX_MEMBER_RECORDS} members; the one who saved longest ago goes first`, async () => {
    const members = Array.from({ length: MAX_MEMBER_RECORDS + 1 }, (_, n) => member(n + 1))
    for (const [n, each] of members.entries()) {
      switchMember(each)
      await kind.save(`会员${n + 1}`)
      // a member who saves again moves to the front: the first member is not the oldest any more
      if (n === 1) {
        switchMember(members[0])
        await kind.save('会员1')
      }
    }
    const found: string[] = []
    for (const each of members) {
      switchMember(each)
      found.push(await kind.read())
    }
    expect(found).toEqual(['会员1', '', '会员3', '会员4', '会员5', '会员6'])
    expect(JSON.parse(localStorage.getItem(kind.key) ?? '[]')).toHaveLength(MAX_MEMBER_RECORDS)
  })
})

describe('withdrawals of unknown outcome, per member', () => {
  const unknownOf = (n: number) => ({ amount: String(100 + n), method: 'alipay', realName: `会员${n}`, knownIds: [], clock: null })
  const keptFor = (n: number) => readUnknownWithdrawals(member(n).phone).map((entry) => entry.amount)

  it(`are never dropped to make room: more than ${MAX_MEMBER_RECORDS} members each keep theirs, beside a capped kind`, async () => {
    const count = MAX_MEMBER_RECORDS + 2
    for (let n = 1; n <= count; n += 1) {
      switchMember(member(n))
      rememberUnknownWithdrawal(member(n).phone, unknownOf(n))
      await saveWithdrawalDraft({ method: 'alipay', realName: `会员${n}`, contact: 'x@pay.cn' })
    }
    for (let n = 1; n <= count; n += 1) expect(keptFor(n)).toEqual([String(100 + n)])
    // the payee of the member who saved longest ago went, as for every other kind
    switchMember(member(1))
    expect((await loadWithdrawalDraft()).realName).toBe('')
  })

  it(`past ${MAX_KEPT_MEMBER_RECORDS} members a new member's is refused and every kept one stays`, () => {
    for (let n = 1; n <= MAX_KEPT_MEMBER_RECORDS + 1; n += 1) rememberUnknownWithdrawal(member(n).phone, unknownOf(n))
    expect(keptFor(1)).toEqual(['101'])
    expect(keptFor(MAX_KEPT_MEMBER_RECORDS)).toEqual([String(100 + MAX_KEPT_MEMBER_RECORDS)])
    expect(keptFor(MAX_KEPT_MEMBER_RECORDS + 1)).toEqual([])
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('held by the page only'))
  })

  it('are found by the phone however it is written', () => {
    rememberUnknownWithdrawal('+86 138-0000-0001', unknownOf(1))
    expect(readUnknownWithdrawals('13800000001').map((entry) => entry.amount)).toEqual(['101'])
  })
})
