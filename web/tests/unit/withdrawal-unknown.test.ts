/**
 * Which request of the wallet's list settles a withdrawal of unknown outcome: only one the
 * service created for it, never one listed before it went out, one created before, or one of
 * another payee or method; one listed request settles one unknown request.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '@/api/client'
import { readWalletWithClock, serviceClockFrom, toRecentWithdrawal, type RecentWithdrawal, type ServiceClock } from '@/api/wallet'
import { useTransport } from './helpers'
import {
  endSettledWithdrawals,
  latestCreationMs,
  readKeptWithdrawals,
  readUnknownWithdrawals,
  rememberAcceptedWithdrawal,
  rememberUnknownWithdrawal,
  WITHDRAWAL_UNKNOWN_STORAGE_KEY,
  withoutSettled,
  settleUnknownWithdrawals,
  MAX_UNKNOWN_WITHDRAWALS,
  UNMEASURED_CLOCK_TOLERANCE_MS,
  unknownWithdrawalText,
  type UnknownWithdrawal,
} from '@/services/withdrawalUnknown'
import { serviceTimeText } from './withdrawal-serviceTime'

/** When the request went out, on this machine's clock. */
const SENT = Date.parse('2024-06-01T03:55:30.000Z')
const MINUTE = 60_000

function unknown(overrides: Partial<UnknownWithdrawal> = {}): UnknownWithdrawal {
  return {
    amount: '150',
    method: 'alipay',
    realName: '张三',
    contact: 'zs@pay.cn',
    receipt: '',
    sentAt: new Date(SENT).toISOString(),
    knownIds: ['7'],
    clock: { offsetMs: 0, uncertaintyMs: 600 },
    ...overrides,
  }
}

function listed(id: number, createdAtMs: number, overrides: Record<string, unknown> = {}): RecentWithdrawal {
  return toRecentWithdrawal({
    id,
    amount: 150,
    pay_type: 'alipay',
    pay_type_text: '支付宝',
    real_name: '张三',
    status: 0,
    create_time_text: serviceTimeText(createdAtMs),
    ...overrides,
  })
}

const settledIds = (unknowns: UnknownWithdrawal[], recent: RecentWithdrawal[]) =>
  settleUnknownWithdrawals(unknowns, recent).map(({ unknown: open, request }) => [open.sentAt, request.id])

describe('the request that settles one of unknown outcome', () => {
  const ahead: ServiceClock = { offsetMs: 5 * MINUTE, uncertaintyMs: 800 }
  const behind: ServiceClock = { offsetMs: -5 * MINUTE, uncertaintyMs: 800 }
  it.each<[string, Partial<UnknownWithdrawal>, RecentWithdrawal, boolean]>([
    ['a request created 2 s after the send', {}, listed(8, SENT + 2_000), true],
    ['a request created in the second of the send', {}, listed(8, SENT), true],
    ['a request listed just before the send', { knownIds: ['7', '8'] }, listed(8, SENT + 2_000), false],
    ['a request created a minute before the send', {}, listed(8, SENT - MINUTE), false],
    ['a request of another device at the same amount, created 5 s before', {}, listed(8, SENT - 5_000, { pay_account: 'other@pay.cn' }), false],
    ['a request of another payee', {}, listed(8, SENT + 2_000, { real_name: '李四' }), false],
    ['a request of another method', {}, listed(8, SENT + 2_000, { pay_type: 'wechat', pay_type_text: '微信' }), false],
    ['a request of another amount', {}, listed(8, SENT + 2_000, { amount: 151 }), false],
    ['a request without a creation time', {}, listed(8, SENT + 2_000, { create_time_text: '' }), false],
    ['a request whose creation time is no time', {}, listed(8, SENT + 2_000, { create_time_text: '昨天' }), false],
    // The service's clock runs 5 minutes ahead: its texts read 5 minutes later than this machine's.
    ['service ahead: created a minute after the send by its clock', { clock: ahead }, listed(8, SENT + 6 * MINUTE), true],
    ['service ahead: listed "2 minutes after" by this machine, so 3 minutes before', { clock: ahead }, listed(8, SENT + 2 * MINUTE), false],
    ['service behind: created a minute after the send by its clock', { clock: behind }, listed(8, SENT - 4 * MINUTE), true],
    ['service behind: created a minute before the send by its clock', { clock: behind }, listed(8, SENT - 6 * MINUTE), false],
    // Without a date to read, the clocks are taken to agree within the stated tolerance.
    ['clock not read: created within the tolerance before', { clock: null }, listed(8, SENT - UNMEASURED_CLOCK_TOLERANCE_MS + 5_000), true],
    ['clock not read: created past the tolerance before', { clock: null }, listed(8, SENT - UNMEASURED_CLOCK_TOLERANCE_MS - 5_000), false],
  ])('%s: settles %s', (_name, overrides, request, settles) => {
    expect(settleUnknownWithdrawals([unknown(overrides)], [request])).toHaveLength(settles ? 1 : 0)
  })

  const first = unknown()
  const second = unknown({ sentAt: new Date(SENT + 30_000).toISOString(), knownIds: ['7'] })
  it.each<[string, UnknownWithdrawal[], RecentWithdrawal[], Array<[string, number]>]>([
    ['two unknowns and one listed request: the older is settled', [second, first], [listed(8, SENT + 40_000)], [[first.sentAt, 8]]],
    [
      'two unknowns and two listed requests: each its own',
      [first, second],
      [listed(9, SENT + 45_000), listed(8, SENT + 2_000)],
      [
        [first.sentAt, 8],
        [second.sentAt, 9],
      ],
    ],
    ['two unknowns, one request created between them: only the first', [first, second], [listed(8, SENT + 10_000)], [[first.sentAt, 8]]],
    ['one unknown and two listed requests: one settles it', [first], [listed(8, SENT + 2_000), listed(9, SENT + 3_000)], [[first.sentAt, 8]]],
    ['one request listed twice settles one unknown', [first, second], [listed(8, SENT + 40_000), listed(8, SENT + 40_000)], [[first.sentAt, 8]]],
  ])('%s', (_name, unknowns, recent, expected) => {
    expect(settledIds(unknowns, recent)).toEqual(expected)
  })

  // A request sent anyway a minute after the first and accepted; a second one sent anyway later still.
  const accepted = unknown({ sentAt: new Date(SENT + MINUTE).toISOString(), accepted: true })
  const acceptedLater = unknown({ sentAt: new Date(SENT + 3 * MINUTE).toISOString(), knownIds: ['7', '9'], accepted: true })
  const names = new Map([
    [first, 'first'],
    [second, 'second'],
    [accepted, 'accepted'],
    [acceptedLater, 'accepted later'],
  ])
  it.each<[string, UnknownWithdrawal[], RecentWithdrawal[], Array<[string, number]>]>([
    ["only the accepted one's request is listed: the first stays unknown", [first, accepted], [listed(9, SENT + MINUTE + 1_000)], [['accepted', 9]]],
    [
      'both listed: each settles by its own',
      [accepted, first],
      [listed(9, SENT + MINUTE + 1_000), listed(8, SENT + 2_000)],
      [
        ['accepted', 9],
        ['first', 8],
      ],
    ],
    [
      "the first one's request applied late, after the accepted one went out: still one for one",
      [first, accepted],
      [listed(9, SENT + MINUTE + 1_000), listed(8, SENT + MINUTE + 5_000)],
      [
        ['accepted', 8],
        ['first', 9],
      ],
    ],
    [
      'two accepted ones each claim their own, the unknown ones none',
      [first, second, accepted, acceptedLater],
      [listed(9, SENT + MINUTE + 1_000), listed(10, SENT + 3 * MINUTE + 1_000)],
      [
        ['accepted later', 10],
        ['accepted', 9],
      ],
    ],
    ['an accepted one whose request is not listed yet takes none of the others', [first, accepted], [listed(8, SENT + 2_000)], [['first', 8]]],
  ])('%s', (_name, entries, recent, expected) => {
    expect(settleUnknownWithdrawals(entries, recent).map(({ unknown: entry, request }) => [names.get(entry), request.id])).toEqual(expected)
  })

  it('a request an accepted one claimed settles none of the others once the accepted one is gone', () => {
    const recent = [listed(9, SENT + MINUTE + 1_000)]
    const left = withoutSettled([first, accepted], settleUnknownWithdrawals([first, accepted], recent))
    expect(left).toMatchObject([{ sentAt: first.sentAt }])
    expect(settleUnknownWithdrawals(left, recent)).toEqual([])
    expect(settledIds(left, [...recent, listed(8, SENT + 2_000)])).toEqual([[first.sentAt, 8]])
  })
})

describe('the service clock and its times', () => {
  it.each<[string, unknown, number, number, ServiceClock | null]>([
    ['a date 10 s ahead', 'Sat, 01 Jun 2024 03:55:40 GMT', SENT - 100, SENT + 100, { offsetMs: 10_500, uncertaintyMs: 600 }],
    ['a date a minute behind', 'Sat, 01 Jun 2024 03:54:30 GMT', SENT, SENT, { offsetMs: -59_500, uncertaintyMs: 500 }],
    ['no date', undefined, SENT, SENT + 10, null],
    ['a date that is no date', 'gestern', SENT, SENT + 10, null],
    ['an overlong header', `${'x'.repeat(100)} GMT`, SENT, SENT + 10, null],
  ])('%s', (_name, header, sentAt, receivedAt, clock) => {
    expect(serviceClockFrom(header, sentAt, receivedAt)).toEqual(clock)
  })

  it('reads the clock from the date of the wallet reply itself', async () => {
    const serviceNow = new Date(Date.now() + 90_000)
    serviceNow.setUTCMilliseconds(0)
    useTransport(apiClient, () => ({ data: { code: 0, data: { balance: 5, recent_list: [{ id: 3 }] } }, headers: { date: serviceNow.toUTCString() } }))
    const reading = await readWalletWithClock()
    expect(reading.overview.recent_list.map((request) => request.id)).toEqual([3])
    expect(reading.clock?.offsetMs).toBeGreaterThan(89_000)
    expect(reading.clock?.offsetMs).toBeLessThan(91_000)
    useTransport(apiClient, () => ({ data: { code: 0, data: { balance: 5, recent_list: [] } } }))
    expect((await readWalletWithClock()).clock).toBeNull()
  })

  it.each<[string, number | null]>([
    ['2024-06-01 11:55:30', SENT + 999],
    ['2024/06/01 11:55:30', SENT + 999],
    ['2024-06-01 11:55', SENT - 30_000 + 59_999],
    ['2024-13-01 11:55:30', null],
    ['11:55:30', null],
  ])('%s ends at %s', (text, latest) => {
    expect(latestCreationMs(text)).toBe(latest)
  })
})

describe('kept for the member', () => {
  const PHONE = '13800000001'
  beforeEach(() => {
    localStorage.clear()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  const input = (amount: string, sentAtMs: number) => ({
    amount,
    method: 'wechat',
    realName: '李四',
    receiptImages: ['/uploads/qr.png'],
    knownIds: [7],
    clock: null,
    sentAt: new Date(sentAtMs).toISOString(),
  })

  it('keeps every unknown request of the member and names each one still open', () => {
    // the notice names them by this machine's local time
    const local = new Date(2024, 5, 1, 11, 55, 30).getTime()
    rememberUnknownWithdrawal(PHONE, input('200', local + MINUTE))
    rememberUnknownWithdrawal(PHONE, input('150', local))
    const kept = readUnknownWithdrawals(PHONE)
    expect(kept.map((entry) => entry.amount)).toEqual(['150', '200'])
    expect(unknownWithdrawalText(kept)).toBe(
      '2笔提现（¥150，微信，11:55；¥200，微信，11:56）结果未知，可能已提交成功。正在向服务核对，核对完成前请勿重复提交。',
    )
    expect(readUnknownWithdrawals('13900000002')).toEqual([])
  })

  it(`past ${MAX_UNKNOWN_WITHDRAWALS} requests storage takes no more and drops none`, () => {
    for (let n = 0; n <= MAX_UNKNOWN_WITHDRAWALS; n += 1) rememberUnknownWithdrawal(PHONE, input(String(100 + n), SENT + n * MINUTE))
    expect(readUnknownWithdrawals(PHONE).map((entry) => entry.amount)).toEqual(Array.from({ length: MAX_UNKNOWN_WITHDRAWALS }, (_, n) => String(100 + n)))
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('held by the page only'))
  })

  it('keeps an accepted one beside the unknown ones only, never names it, and lets an unknown one take its place at the limit', () => {
    rememberAcceptedWithdrawal(PHONE, input('300', SENT - MINUTE))
    expect(readKeptWithdrawals(PHONE)).toEqual([])
    rememberUnknownWithdrawal(PHONE, input('150', SENT))
    rememberAcceptedWithdrawal(PHONE, input('300', SENT + MINUTE))
    expect(readKeptWithdrawals(PHONE).map(({ amount, accepted }) => [amount, accepted === true])).toEqual([
      ['150', false],
      ['300', true],
    ])
    expect(readUnknownWithdrawals(PHONE).map((entry) => entry.amount)).toEqual(['150'])
    expect(unknownWithdrawalText(readKeptWithdrawals(PHONE))).toMatch(/^上一笔提现（¥150，/)

    for (let n = 1; n < MAX_UNKNOWN_WITHDRAWALS; n += 1) rememberUnknownWithdrawal(PHONE, input(String(150 + n), SENT + (n + 1) * MINUTE))
    expect(readKeptWithdrawals(PHONE)).toHaveLength(MAX_UNKNOWN_WITHDRAWALS)
    expect(readKeptWithdrawals(PHONE).some((entry) => entry.accepted)).toBe(false)
    expect(console.warn).not.toHaveBeenCalled()

    // Once no unknown one is left, nothing is kept.
    endSettledWithdrawals(
      PHONE,
      readKeptWithdrawals(PHONE).map((entry, n) => ({ unknown: entry, request: toRecentWithdrawal({ id: 100 + n }) })),
    )
    expect(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY)).toBe('[]')
  })

  it('reads a request kept on its own by an earlier version', () => {
    const { sentAt, ...rest } = input('150', SENT)
    localStorage.setItem('vl-withdrawal-unknown', JSON.stringify([{ ...rest, contact: '', receipt: '', sentAt, knownIds: ['7'], phone: PHONE }]))
    expect(readUnknownWithdrawals(PHONE)).toMatchObject([{ amount: '150', sentAt, clock: null, knownIds: ['7'] }])
  })
})
