import { describe, expect, it } from 'vitest'
import { accountStatusTone, formatEpochMinutes, isSelectableAccount, mapStreamAccount, type StreamAccount } from '@/api/accounts'
import { accountsFooter } from '@/composables/useAccountList'
import {
  applyCodeEntryEdit,
  collectActivationCodes,
  createCodeEntry,
  normalizeCodeEntries,
  visibleCodeEntries,
  type CodeEntry,
} from '@/composables/useCodeEntries'

const localSeconds = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).getTime() / 1000

describe('account record', () => {
  it('maps every field with its fallbacks', () => {
    expect(mapStreamAccount({})).toEqual({
      id: undefined,
      accountName: '',
      accountCode: '',
      platformName: '维洛推流',
      liveRoomName: '推流账号',
      status: '禁用',
      bindStatus: '已绑定',
      purchaseTime: '',
      activate_time_text: '',
      expireTime: '',
      totalEarnings: 0,
      total_earnings_amount: '0.00',
      followers: 0,
      lastUpdatedAt: '',
    } satisfies StreamAccount)

    expect(
      mapStreamAccount({
        id: 7,
        account_name: ' 主号 ',
        account_phone: ' 13800138000 ',
        package_name: '年卡',
        status: 1,
        create_time: '2024-01-01 08:00',
        update_time: '2024-02-01 09:00',
        activate_time_text: '2024-01-01 08:05',
        expire_time: localSeconds(2025, 1, 2, 3, 4),
        total_earnings_amount: '12.50',
      }),
    ).toMatchObject({
      id: 7,
      accountName: '主号',
      accountCode: '13800138000',
      liveRoomName: '年卡',
      status: '有效',
      purchaseTime: '2024-01-01 08:00',
      activate_time_text: '2024-01-01 08:05',
      expireTime: '2025-01-02 03:04',
      total_earnings_amount: '12.50',
      lastUpdatedAt: '2024-02-01 09:00',
    })
  })

  // source fields → [accountName, lastUpdatedAt]
  it.each([
    [{ account_name: '', account_phone: '13800138000' }, ['13800138000', '']],
    [{ account_name: 'A', account_phone: '13800138000' }, ['A', '']],
    [{ update_time: 0, create_time: 1700000000 }, ['', '1700000000']],
    [{ update_time: '', create_time: 'c' }, ['', 'c']],
    [{ update_time: 'u', create_time: 'c' }, ['', 'u']],
  ])('two sources: the first that is not empty, 0 or missing wins (%j)', (raw, [name, updated]) => {
    const account = mapStreamAccount(raw)
    expect([account.accountName, account.lastUpdatedAt]).toEqual([name, updated])
  })

  // raw status fields → shown text, tone, selectable
  it.each([
    [{ status: 0 }, '失效', 'disabled', false],
    [{ status: 1 }, '有效', 'online', true],
    [{ status: 2 }, '禁用', 'disabled', true],
    [{ status: 9 }, '禁用', 'disabled', true],
    [{}, '禁用', 'disabled', true],
    [{ status: '0' }, '失效', 'disabled', false],
    [{ status: 0, status_text: '启用' }, '启用', 'online', true],
    [{ status: 1, status_text: '停用' }, '停用', 'offline', true],
    [{ status: 1, status_text: '  ' }, '有效', 'online', true],
    [{ status: 1, status_text: 0 }, '有效', 'online', true],
    [{ status: 0, status_text: null }, '失效', 'disabled', false],
    [{ status: 1, status_text: '审核中' }, '审核中', 'disabled', true],
  ])('status %j shows %s (%s), selectable %s', (raw, text, tone, selectable) => {
    const account = mapStreamAccount({ id: 1, ...raw })
    expect(account.status).toBe(text)
    expect(accountStatusTone(account.status)).toBe(tone)
    expect(isSelectableAccount(account)).toBe(selectable)
  })

  it('an account without an id cannot be ticked', () => {
    expect(isSelectableAccount(mapStreamAccount({ status: 1 }))).toBe(false)
    expect(mapStreamAccount({ id: ' 12 ' }).id).toBe('12')
  })

  it.each([
    [0, ''],
    [undefined, ''],
    ['abc', ''],
    [localSeconds(2024, 12, 31, 23, 59), '2024-12-31 23:59'],
    [String(localSeconds(2024, 5, 6, 7, 8)), '2024-05-06 07:08'],
  ])('expire time %j reads as %j', (value, text) => {
    expect(formatEpochMinutes(value)).toBe(text)
  })
})

describe('activation code entries', () => {
  const entries = (...codes: string[]): CodeEntry[] => codes.map((code) => createCodeEntry(code))
  const codesOf = (list: CodeEntry[]) => list.map((entry) => entry.accountCode)
  const visibleCodes = (list: CodeEntry[]) => codesOf(visibleCodeEntries(list))

  it('entry ids are "draft-", the time, "-" and six base-36 characters', () => {
    const first = createCodeEntry()
    expect(first.id).toMatch(/^draft-\d{13}-[0-9a-z]{6}$/)
    expect(createCodeEntry().id).not.toBe(first.id)
  })

  // start list, edit (index, value) → resulting codes, codes with an input
  it.each([
    [['', ''], 0, 'A', ['A', ''], ['A', '']],
    [['A', ''], 1, 'B', ['A', 'B', ''], ['A', 'B', '']],
    [['A', 'B', ''], 1, '', ['A', ''], ['A', '']],
    [['A', 'B', ''], 0, '', ['', ''], ['']],
    [['A', 'B', 'C', ''], 1, '   ', ['A', '   '], ['A', '   ']],
    [['A', ''], 0, ' A2 ', [' A2 ', ''], [' A2 ', '']],
    [['A', ''], 0, 'AB', ['AB', ''], ['AB', '']],
  ])('%j: typing %j at %i gives %j', (start, index, value, codes, shown) => {
    const result = applyCodeEntryEdit(entries(...start), { index: index as number, field: 'accountCode', value })
    expect(codesOf(result)).toEqual(codes)
    expect(visibleCodes(result)).toEqual(shown)
  })

  it('keeps ids across edits, so inputs are not rebuilt while typing', () => {
    const start = entries('A', '')
    const result = applyCodeEntryEdit(start, { index: 0, field: 'accountCode', value: 'AB' })
    expect(result[0].id).toBe(start[0].id)
    expect(result[1].id).toBe(start[1].id)
  })

  it.each([
    ['another field', { index: 0, field: 'accountName', value: 'X' }],
    ['a hidden entry', { index: 1, field: 'accountCode', value: 'X' }],
    ['an index past the end', { index: 5, field: 'accountCode', value: 'X' }],
  ])('ignores an edit of %s', (_name, edit) => {
    expect(codesOf(applyCodeEntryEdit(entries('', ''), edit))).toEqual(['', ''])
  })

  // list → normalised codes
  it.each([
    [[], ['', '']],
    [['A'], ['A', '']],
    [['A', 'B'], ['A', 'B', '']],
    [['A', '', '', ''], ['A', '']],
    [['', '', ''], ['', '']],
  ])('normalises %j to %j', (codes, normalised) => {
    expect(codesOf(normalizeCodeEntries(entries(...codes)))).toEqual(normalised)
  })

  it.each([
    [['A', ''], ['A']],
    [[' A ', 'B', ''], ['A', 'B']],
    [['A', 'A', ''], ['A', 'A']],
    [['', ''], []],
  ])('submitting %j sends %j', (codes, sent) => {
    expect(collectActivationCodes(entries(...codes))).toEqual(sent)
  })
})

describe('card area', () => {
  const idle = { loadingMore: false, canLoadMore: false, allLoaded: false, loadFailed: false, moreFailed: false }
  it.each([
    ['the next page on its way', { loadingMore: true, canLoadMore: true, moreFailed: true }, '正在加载更多账号...', null],
    ['a failed reload, more by the total', { loadFailed: true, canLoadMore: true }, '账号列表加载失败，点击重新加载', 'reload'],
    ['a failed next page', { moreFailed: true, canLoadMore: true }, '更多账号加载失败，点击重试', 'more'],
    ['more by the total', { canLoadMore: true }, '下拉可继续加载更多账号', null],
    ['every account by the total', { allLoaded: true }, '已加载全部账号', null],
    ['pages that ended before the total, or no total at all', {}, '未获取到更多账号，可刷新列表重试', null],
  ])('footer with %s', (_case, state, text, retry) => {
    expect(accountsFooter({ ...idle, ...state })).toEqual({ text, retry })
  })
})
