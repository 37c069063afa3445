import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, encodeParams } from '@/api/client'
import { getWalletOverview, getWithdrawalRecords, toWalletOverview, toWithdrawalRecord, toWithdrawalRecordPage, type WithdrawalFilters } from '@/api/wallet'
import { useTransport } from './helpers'

vi.mock('vant', async (importOriginal) => ({ ...(await importOriginal<typeof import('vant')>()), showToast: vi.fn() }))

describe('withdrawal record', () => {
  it.each([
    [{ status: 1, pay_status: 2 }, 'approved', '已通过', 'failed', '打款失败'],
    [{}, 'pending', '待审批', 'pending', '待打款'],
    [{ status: '2', pay_status: '1' }, 'rejected', '已拒绝', 'paid', '已打款'],
    [{ status: 'x', pay_status: null }, 'pending', '待审批', 'pending', '待打款'],
    [{ status: 7, pay_status: 9 }, '', '', '', ''],
    [{ status: 1, status_text: ' 审核通过 ', pay_status: 0, pay_status_text: '排队中' }, 'approved', '审核通过', 'pending', '排队中'],
  ])('states of %j', (item, approval, approvalLabel, payment, paymentLabel) => {
    const record = toWithdrawalRecord(item)
    expect([record.approvalStatus, record.approvalStatusLabel, record.paymentStatus, record.paymentStatusLabel]).toEqual([approval, approvalLabel, payment, paymentLabel])
  })

  it.each([
    [{ pay_type: 'alipay' }, '支付宝'],
    [{ pay_type: 'wechat' }, '微信'],
    [{ pay_type: 'bank' }, ''],
    [{ pay_type: 'wechat', pay_type_text: '微信零钱' }, '微信零钱'],
    [{}, ''],
  ])('pay type of %j is labelled %j', (item, label) => {
    expect(toWithdrawalRecord(item).methodLabel).toBe(label)
  })

  it.each([
    [{ pay_account_display: 'ali***001', pay_account: 'alipay001@example.com' }, 'ali***001'],
    [{ pay_account_display: ' ', pay_account: 'alipay001@example.com' }, 'alipay001@example.com'],
    [{}, ''],
  ])('account of %j is %j', (item, contact) => {
    expect(toWithdrawalRecord(item).contact).toBe(contact)
  })

  it('reads amounts, pictures and leaves the detail-only fields empty', () => {
    expect(toWithdrawalRecord({ id: 3, amount: '88.5', pay_qrcode: ' /q.png ', create_time_text: '2024-07-01', reject_reason: '信息有误' })).toMatchObject({
      id: 3,
      amount: 88.5,
      receiptImages: ['/q.png'],
      createdAt: '2024-07-01',
      reject_reason: '信息有误',
      approvedAt: '',
      paymentImages: [],
      remark: '',
    })
    // An amount sent as no number stays no number (shown as "--"), never 0.
    expect(toWithdrawalRecord({ amount: 'abc', pay_qrcode: '' })).toMatchObject({ amount: Number.NaN, receiptImages: [] })
  })

  it.each([
    ['data member', { data: { list: [{}, {}], total: 17, page: 2, limit: 8 } }, 2, 17, 2, 8],
    ['reply itself', { list: [{}], total: 0 }, 1, 0, 1, 1],
    ['list not an array', { list: {}, total: 'x', page: -1 }, 0, 0, 1, 1],
  ])('page from the %s', (_name, reply, lines, total, page, limit) => {
    const result = toWithdrawalRecordPage(reply)
    expect([result.list.length, result.total, result.page, result.limit]).toEqual([lines, total, page, limit])
  })
})

describe('wallet overview', () => {
  it('reads the data member, keeps list order and gives the texts no fallback labels', () => {
    const overview = toWalletOverview({ data: { balance: '150.5', recent_list: [{ id: 2, status: '1', pay_type: 'wechat' }, { id: 1, amount: 'x', fee: '0.6' }] } })
    expect(overview.balance).toBe(150.5)
    expect(overview.recent_list.map((item) => item.id)).toEqual([2, 1])
    expect(overview.recent_list[0]).toMatchObject({ status: 1, pay_status: 0, pay_type: 'wechat', pay_type_text: '', status_text: '', pay_status_text: '' })
    expect(overview.recent_list[1]).toMatchObject({ amount: Number.NaN, fee: 0.6, actual_amount: 0 })
  })

  it.each([
    [{ balance: 'abc', recent_list: 'none' }, Number.NaN, 0],
    [null, 0, 0],
    [{ balance: 9, recent_list: [{}] }, 9, 1],
  ])('reply %j', (reply, balance, lines) => {
    const overview = toWalletOverview(reply)
    expect([overview.balance, overview.recent_list.length]).toEqual([balance, lines])
  })
})

describe('wallet requests', () => {
  let transport: ReturnType<typeof useTransport>
  beforeEach(() => {
    transport = useTransport(apiClient, () => ({ data: { code: 0, data: { list: [], total: 0 } } }))
  })
  afterEach(() => {
    apiClient.defaults.adapter = undefined
  })

  it.each([
    [undefined, 'limit=10'],
    [3, 'limit=3'],
  ])('overview with count %j', async (count, query) => {
    await getWalletOverview(count)
    expect(transport.seen[0].url).toBe('/api/wallet/overview')
    expect(encodeParams(transport.seen[0].params)).toBe(query)
  })

  const ALL: WithdrawalFilters = { startDate: '', endDate: '', method: 'all', approvalStatus: 'all', paymentStatus: 'all' }
  it.each([
    [ALL, 1, 'page=1&limit=8&start_date=&end_date=&pay_type=&status=&pay_status='],
    [{ ...ALL, approvalStatus: 'pending' }, 1, 'page=1&limit=8&start_date=&end_date=&pay_type=&status=0&pay_status='],
    [
      { startDate: '2024-07-01', endDate: '2024-07-31', method: 'wechat', approvalStatus: 'rejected', paymentStatus: 'failed' },
      2,
      'page=2&limit=8&start_date=2024-07-01&end_date=2024-07-31&pay_type=wechat&status=2&pay_status=2',
    ],
    [{ ...ALL, method: '', approvalStatus: 'approved', paymentStatus: 'paid' }, 3, 'page=3&limit=8&start_date=&end_date=&pay_type=&status=1&pay_status=1'],
    [{ ...ALL, approvalStatus: 'toString', paymentStatus: 'unknown' }, 1, 'page=1&limit=8&start_date=&end_date=&pay_type=&status=&pay_status='],
  ])('list query for %j, page %j', async (filters, page, query) => {
    await getWithdrawalRecords(filters, page)
    expect(transport.seen[0].url).toBe('/api/wallet/withdrawList')
    expect(encodeParams(transport.seen[0].params)).toBe(query)
  })
})
