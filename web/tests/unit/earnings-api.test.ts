import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, encodeParams } from '@/api/client'
import {
  earningsCategoryLabel,
  getEarningsOverview,
  getEarningsRecords,
  toEarningsRecord,
  toEarningsRecordPage,
  toEarningsSummary,
  toRecentEarningsLine,
} from '@/api/earnings'
import { formatMoney, maskPhone } from '@/utils/format'
import { countPages } from '@/utils/readers'
import { useTransport } from './helpers'

vi.mock('vant', async (importOriginal) => ({ ...(await importOriginal<typeof import('vant')>()), showToast: vi.fn() }))

const FIGURES = ['todayTotalEarnings', 'todayDirectEarnings', 'todayLiveEarnings', 'totalEarnings', 'totalDirectEarnings', 'totalLiveEarnings'] as const

describe('earnings summary', () => {
  it.each([
    [
      'snake case',
      { today_earnings: '30.5', today_direct_earnings: 10, today_live_earnings: 20.5, total_earnings: 12345.6, total_direct_earnings: 345.6, total_live_earnings: 12000 },
      [30.5, 10, 20.5, 12345.6, 345.6, 12000],
    ],
    [
      'camel case',
      { todayTotalEarnings: 30.5, todayDirectEarnings: 10, todayLiveEarnings: '20.5', totalEarnings: 12345.6, totalDirectEarnings: 345.6, totalScriptEarnings: 12000 },
      [30.5, 10, 20.5, 12345.6, 345.6, 12000],
    ],
    ['null snake key falls through to todayScriptEarnings', { today_live_earnings: null, todayScriptEarnings: 12.5 }, [0, 0, 12.5, 0, 0, 0]],
    ['snake key wins over camel', { today_earnings: 1, todayTotalEarnings: 2, total_live_earnings: 3, totalLiveEarnings: 4, totalScriptEarnings: 5 }, [1, 0, 0, 0, 0, 3]],
    // Missing figures read as 0; figures sent as no number stay no number (the views show "--").
    ['missing figures read as 0, non-numeric ones as no number', { today_earnings: 'abc', total_earnings: '', todayDirectEarnings: {} }, [Number.NaN, Number.NaN, 0, Number.NaN, 0, 0]],
    ['not a record', 'oops', [0, 0, 0, 0, 0, 0]],
  ])('%s', (_name, reply, expected) => {
    const summary = toEarningsSummary(reply)
    expect(FIGURES.map((key) => summary[key])).toEqual(expected)
    expect(summary.today_live_earnings).toBe(summary.todayLiveEarnings)
    expect(summary.total_earnings).toBe(summary.totalEarnings)
  })

  it.each([
    [{ recent_list: [{ id: 1 }], recentRecords: [{ id: 2 }, { id: 3 }] }, [1]],
    [{ recent_list: 'none', recentRecords: [{ id: 2 }, { id: 3 }] }, [2, 3]],
    [{ recent_list: null, recentRecords: {} }, []],
  ])('recent lines from %j', (reply, ids) => {
    expect(toEarningsSummary(reply).recentRecords.map((line) => line.id)).toEqual(ids)
  })

  it.each([
    [{ id: 1, category: 'direct', source: ' 会员A ', create_time_text: '2024-06-01', amount: '3.5' }, { category: 'direct', typeLabel: '直推收益', title: '会员A', createdAt: '2024-06-01', amount: 3.5 }],
    [{ type: 'live', typeLabel: '推流', liveRoomName: '直播间', createdAt: 'now', amount: null }, { category: 'live', typeLabel: '推流', title: '直播间', createdAt: 'now', amount: 0 }],
    [{ category: '  ', category_text: ' ' }, { category: 'live', typeLabel: '推流收益', title: '', createdAt: '', amount: 0 }],
    [{ category: 'bonus' }, { category: 'bonus', typeLabel: '推流收益' }],
  ])('recent line %j', (line, expected) => {
    expect(toRecentEarningsLine(line)).toMatchObject(expected)
  })
})

describe('earnings records', () => {
  it.each([
    ['direct', '直推收益'],
    ['live', '推流收益'],
    ['', '推流收益'],
    ['other', '推流收益'],
  ])('category %j is labelled %s', (category, label) => {
    expect(earningsCategoryLabel(category)).toBe(label)
  })

  it.each([
    [
      { id: 5, category: 'direct', create_time_text: '2024-06-01 10:00', streaming_account_display: '8613800138000', streaming_account_phone: '1', source: '会员', amount: '12345.6' },
      { category: 'direct', typeLabel: '直推收益', createdAt: '2024-06-01 10:00', streamAccount: '8613800138000', liveRoomName: '会员', amount: 12345.6 },
    ],
    [
      { category: '', earnings_type_text: '推流分成', createdAt: 'x', user_phone: '直播小号', streaming_account_name: '' },
      { category: 'live', typeLabel: '推流分成', createdAt: 'x', streamAccount: '直播小号', liveRoomName: '直播小号' },
    ],
    [{ streaming_account_phone: '13800138000', streaming_account_name: '店' }, { streamAccount: '13800138000', liveRoomName: '店' }],
    [{ streaming_account_display: '13800138000' }, { liveRoomName: '13800138000' }],
    [{}, { id: '', category: 'live', typeLabel: '推流收益', streamAccount: '', liveRoomName: '', amount: 0 }],
  ])('line %j', (line, expected) => {
    expect(toEarningsRecord(line)).toMatchObject(expected)
  })

  it.each([
    ['8613800138000', '138****8000'],
    ['13800138000', '138****8000'],
    ['直播小号A', '直播小号A'],
    ['12345', '12345'],
    ['', ''],
  ])('account %j shows as %j', (account, shown) => {
    expect(maskPhone(account, account)).toBe(shown)
  })

  it.each([
    [12345.6, '￥12345.60'],
    [0, '￥0.00'],
  ])('amount %j shows as %s', (amount, shown) => {
    expect(formatMoney(amount)).toBe(shown)
  })

  it.each([
    ['without limit, 5 lines of 20', { list: [1, 2, 3, 4, 5].map((id) => ({ id })), total: 20, page: 1 }, 5, 4],
    ['total 0', { list: [], total: 0, page: 1, limit: 8 }, 8, 1],
    ['total 17 at 8', { list: [{ id: 1 }], total: 17, page: 3, limit: 8 }, 8, 3],
    ['list not an array', { list: 'x', total: '4' }, 1, 4],
  ])('page: %s', (_name, reply, pageSize, pages) => {
    const page = toEarningsRecordPage(reply)
    expect(page.limit).toBe(pageSize)
    expect(countPages(page.total, page.limit)).toBe(pages)
  })
})

describe('earnings requests', () => {
  let transport: ReturnType<typeof useTransport>
  beforeEach(() => {
    transport = useTransport(apiClient, () => ({ data: { code: 0, data: { list: [], total: 0 } } }))
  })
  afterEach(() => {
    apiClient.defaults.adapter = undefined
  })

  it('overview sends no query', async () => {
    await getEarningsOverview()
    expect(transport.seen[0].url).toBe('/api/earnings/overview')
    expect(encodeParams(transport.seen[0].params)).toBe('')
  })

  it.each([
    [{ startDate: '', endDate: '', type: 'all', streamAccount: '' }, 1, 'page=1&limit=8&start_date=&end_date=&category=&phone='],
    [{ startDate: '2024-06-01', endDate: '2024-06-30', type: 'direct', streamAccount: ' 138 ' }, 3, 'page=3&limit=8&start_date=2024-06-01&end_date=2024-06-30&category=direct&phone=+138+'],
    [{ startDate: '', endDate: '', type: '', streamAccount: '' }, 2, 'page=2&limit=8&start_date=&end_date=&category=&phone='],
  ])('list query for %j, page %j', async (filters, page, query) => {
    await getEarningsRecords(filters, page, 8)
    expect(transport.seen[0].url).toBe('/api/earnings/list')
    expect(encodeParams(transport.seen[0].params)).toBe(query)
  })
})
