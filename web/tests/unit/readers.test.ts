import { describe, expect, it, vi } from 'vitest'
import { toEarningsRecordPage, toEarningsSummary } from '@/api/earnings'
import { toWalletOverview, toWithdrawalRecordPage } from '@/api/wallet'
import {
  countPages,
  firstAmount,
  firstPresent,
  firstText,
  readAmount,
  readId,
  readInteger,
  readList,
  readPaging,
  MAX_LINES_PER_REPLY,
  readText,
  unwrapDataMember,
} from '@/utils/readers'

describe('single-value readers', () => {
  it.each([
    [12.5, 12.5],
    ['88.80', 88.8],
    [' 3 ', 3],
    // Absent counts as 0; a value sent that is no number stays no number (shown as "--").
    [undefined, 0],
    [null, 0],
    ['', Number.NaN],
    ['--', Number.NaN],
    ['abc', Number.NaN],
    [Number.NaN, Number.NaN],
    [Number.POSITIVE_INFINITY, Number.NaN],
    [true, Number.NaN],
    [{ value: 1 }, Number.NaN],
  ])('readAmount(%j) = %j', (value, expected) => {
    expect(readAmount(value)).toBe(expected)
  })

  it.each([
    [2, 9, 2],
    [7.9, 9, 7],
    ['12', 9, 12],
    [' 12px', 9, 12],
    ['-3', 9, -3],
    ['1.5', 9, 1],
    ['abc', 9, 9],
    ['', 9, 9],
    [null, 9, 9],
    [undefined, 1, 1],
    [Number.NaN, 4, 4],
    ['99999999999999999999', 5, 5],
  ])('readInteger(%j, %j) = %j', (value, fallback, expected) => {
    expect(readInteger(value, fallback)).toBe(expected)
  })

  it.each([
    ['  直推  ', '直推'],
    [12, '12'],
    [null, ''],
    [undefined, ''],
    [{}, ''],
    [Number.NaN, ''],
  ])('readText(%j) = %j', (value, expected) => {
    expect(readText(value)).toBe(expected)
  })

  it('keeps identifiers as they came', () => {
    expect(readId(7)).toBe(7)
    expect(readId(' w-1 ')).toBe('w-1')
    expect(readId(null)).toBe('')
  })
})

describe('first-of readers', () => {
  const record = { a: null, b: 0, c: '  ', d: ' live ', e: 'abc', f: 12.5 }

  it.each([
    [['a', 'b', 'f'], 0],
    [['a', 'missing', 'f'], 12.5],
    [['e', 'f'], Number.NaN],
    [['a', 'missing'], 0],
  ])('firstAmount(%j) = %j: the first present value wins even when it does not read', (keys, expected) => {
    expect(firstAmount(record, keys)).toBe(expected)
  })

  it.each([
    [['a', 'c', 'd'], 'live'],
    [['b', 'd'], '0'],
    [['a', 'c'], ''],
  ])('firstText(%j) = %j: blank texts are skipped', (keys, expected) => {
    expect(firstText(record, keys)).toBe(expected)
  })

  it('firstPresent skips absent and null only; non-records read as empty', () => {
    expect(firstPresent(record, ['a', 'c'])).toBe('  ')
    expect(firstPresent(null, ['a'])).toBeUndefined()
    expect(firstText(['x'], ['0'])).toBe('')
  })
})

describe('list replies', () => {
  it.each([
    [{ total: 20, page: 1 }, 5, { total: 20, page: 1, limit: 5 }],
    [{ total: 20, page: '2', limit: 0 }, 5, { total: 20, page: 2, limit: 5 }],
    [{ total: 17, page: 3, limit: 8 }, 1, { total: 17, page: 3, limit: 8 }],
    [{}, 0, { total: 0, page: 1, limit: 1 }],
    [{ total: -4, page: 0, limit: -2 }, 3, { total: 0, page: 1, limit: 1 }],
    [{ total: 'x', page: null }, 2, { total: 0, page: 1, limit: 2 }],
  ])('readPaging(%j, %j)', (reply, lines, expected) => {
    expect(readPaging(reply, lines)).toEqual(expected)
  })

  it.each([
    [20, 5, 4],
    [17, 8, 3],
    [16, 8, 2],
    [0, 8, 1],
    [5, 0, 1],
  ])('countPages(%j, %j) = %j', (total, size, expected) => {
    expect(countPages(total, size)).toBe(expected)
  })

  it('reads the data member when there is one and arrays only as lists', () => {
    expect(unwrapDataMember({ data: { list: [1] }, list: [2] })).toEqual({ list: [1] })
    expect(unwrapDataMember({ data: [1], list: [2] })).toEqual({ data: [1], list: [2] })
    expect(unwrapDataMember('x')).toEqual({})
    expect(readList([1, 2])).toEqual([1, 2])
    expect(readList({ 0: 1 })).toEqual([])
  })

  // A service that ignores the page size must not make the views hold and draw every line it sends.
  const HUGE = Array.from({ length: 20_000 }, (_, index) => ({ id: index, amount: 1 }))
  it.each([
    ['earnings summary (recent_list)', () => toEarningsSummary({ recent_list: HUGE }).recentRecords],
    ['earnings summary (recentRecords)', () => toEarningsSummary({ recentRecords: HUGE }).recentRecords],
    ['earnings list', () => toEarningsRecordPage({ list: HUGE, total: 20_000 }).list],
    ['wallet overview', () => toWalletOverview({ data: { recent_list: HUGE } }).recent_list],
    ['withdrawal list', () => toWithdrawalRecordPage({ list: HUGE, total: 20_000 }).list],
  ])('%s reads at most the first lines of a huge reply', (_name, read) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const lines = read()
    expect(lines).toHaveLength(MAX_LINES_PER_REPLY)
    expect(lines[0].id).toBe(0)
    expect(warn).toHaveBeenCalledTimes(1)
    warn.mockRestore()
  })

  it('a reply without limit cut to the bound pages by the lines read', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(toEarningsRecordPage({ list: HUGE, total: 20_000 }).limit).toBe(MAX_LINES_PER_REPLY)
    vi.mocked(console.warn).mockRestore()
  })
})
