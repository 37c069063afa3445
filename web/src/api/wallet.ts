/** Wallet reads: the balance with the latest withdrawal requests, and the paged withdrawal list. */
import type { AxiosResponseTransformer } from 'axios'
import { apiClient, apiGet } from './client'
import { API_ENDPOINTS } from './endpoints'
import { requireReplyRecord } from './replyRecord'
import { asRecord } from '@/utils/records'
import { readAmount, readId, readInteger, readList, readPaging, readText, unwrapDataMember } from '@/utils/readers'

/** One of the latest requests, read without fallback labels. */
export interface RecentWithdrawal {
  id: number | string
  amount: number
  fee: number
  actual_amount: number
  pay_type: string
  pay_type_text: string
  real_name: string
  pay_account: string
  pay_qrcode: string
  pay_status: number
  pay_status_text: string
  status: number
  status_text: string
  reject_reason: string
  create_time_text: string
}

export interface WalletOverview {
  balance: number
  recent_list: RecentWithdrawal[]
}

export const DEFAULT_WALLET_RECENT_COUNT = 10

export function toRecentWithdrawal(value: unknown): RecentWithdrawal {
  const item = asRecord(value)
  return {
    id: readId(item.id),
    amount: readAmount(item.amount),
    fee: readAmount(item.fee),
    actual_amount: readAmount(item.actual_amount),
    pay_type: readText(item.pay_type),
    pay_type_text: readText(item.pay_type_text),
    real_name: readText(item.real_name),
    pay_account: readText(item.pay_account),
    pay_qrcode: readText(item.pay_qrcode),
    pay_status: readInteger(item.pay_status, 0),
    pay_status_text: readText(item.pay_status_text),
    status: readInteger(item.status, 0),
    status_text: readText(item.status_text),
    reject_reason: readText(item.reject_reason),
    create_time_text: readText(item.create_time_text),
  }
}

/** Reads a wallet overview reply (its `data` member when it has one). */
export function toWalletOverview(reply: unknown): WalletOverview {
  const source = unwrapDataMember(reply)
  return {
    balance: readAmount(source.balance),
    recent_list: readList(source.recent_list).map(toRecentWithdrawal),
  }
}

export const WALLET_FAILURE_TEXT = '提现数据加载失败'
export const WITHDRAWAL_RECORDS_FAILURE_TEXT = '提现记录加载失败'

/** GET the wallet overview with the latest `limit` requests (10 when not given). */
export async function getWalletOverview(limit: number = DEFAULT_WALLET_RECENT_COUNT): Promise<WalletOverview> {
  const reply = await apiGet(API_ENDPOINTS.walletOverview, { params: { limit } })
  return toWalletOverview(requireReplyRecord(reply, WALLET_FAILURE_TEXT))
}

/**
 * How far the service's clock is ahead of this machine's (negative: behind), in milliseconds, and
 * how far that figure may be off.
 */
export interface ServiceClock {
  offsetMs: number
  uncertaintyMs: number
}

export interface WalletReading {
  overview: WalletOverview
  /** Null when the reply carried no date the page could read. */
  clock: ServiceClock | null
}

const MAX_DATE_HEADER_LENGTH = 64

/**
 * The service's clock from the HTTP date of its reply (whole seconds) and the moments the request
 * went out and the reply came in: the service wrote the date somewhere in between, so the offset
 * is taken at the middle of both, off by at most half the round trip and half a second.
 */
export function serviceClockFrom(dateHeader: unknown, sentAtMs: number, receivedAtMs: number): ServiceClock | null {
  if (typeof dateHeader !== 'string' || dateHeader.length > MAX_DATE_HEADER_LENGTH) return null
  const serviceMs = Date.parse(dateHeader)
  if (!Number.isFinite(serviceMs) || !(receivedAtMs >= sentAtMs)) return null
  const halfTrip = (receivedAtMs - sentAtMs) / 2
  return { offsetMs: serviceMs + 500 - (sentAtMs + halfTrip), uncertaintyMs: halfTrip + 500 }
}

function headerValue(headers: unknown, name: string): unknown {
  if (typeof headers !== 'object' || headers === null) return undefined
  const getter = (headers as { get?: unknown }).get
  if (typeof getter === 'function') return (getter as (key: string) => unknown).call(headers, name)
  return (headers as Record<string, unknown>)[name]
}

/**
 * The wallet as the service lists it now, with its clock read from the same reply (the date a
 * reply carries is readable when the service lets the page see it).
 */
export async function readWalletWithClock(limit: number = DEFAULT_WALLET_RECENT_COUNT): Promise<WalletReading> {
  let dateHeader: unknown
  const keepDate: AxiosResponseTransformer = function (data, headers) {
    dateHeader = headerValue(headers, 'date')
    return data
  }
  const defaults = apiClient.defaults.transformResponse
  const transformResponse = [keepDate, ...(Array.isArray(defaults) ? defaults : defaults ? [defaults] : [])]
  const sentAtMs = Date.now()
  const reply: unknown = await apiClient.get(API_ENDPOINTS.walletOverview, { params: { limit }, transformResponse })
  const receivedAtMs = Date.now()
  return {
    overview: toWalletOverview(requireReplyRecord(reply, WALLET_FAILURE_TEXT)),
    clock: serviceClockFrom(dateHeader, sentAtMs, receivedAtMs),
  }
}

// ---- Withdrawal list --------------------------------------------------------------------------

export type ApprovalStatus = 'pending' | 'approved' | 'rejected'
export type PaymentStatus = 'pending' | 'paid' | 'failed'

export interface WithdrawalRecord {
  id: number | string
  amount: number
  pay_type: string
  methodLabel: string
  contact: string
  receiptImages: string[]
  createdAt: string
  status: number
  approvalStatus: ApprovalStatus | ''
  approvalStatusLabel: string
  pay_status: number
  paymentStatus: PaymentStatus | ''
  paymentStatusLabel: string
  reject_reason: string
  approvedAt: string
  paymentImages: string[]
  remark: string
}

export interface WithdrawalRecordPage {
  list: WithdrawalRecord[]
  total: number
  page: number
  limit: number
}

export interface WithdrawalFilters {
  startDate: string
  endDate: string
  /** "all", "alipay" or "wechat" */
  method: string
  /** "all", "pending", "approved" or "rejected" */
  approvalStatus: string
  /** "all", "pending", "paid" or "failed" */
  paymentStatus: string
}

export const WITHDRAWAL_PAGE_SIZE = 8

const PAY_TYPE_LABELS: Record<string, string> = { alipay: '支付宝', wechat: '微信' }
const APPROVAL_BY_CODE: Record<number, ApprovalStatus> = { 0: 'pending', 1: 'approved', 2: 'rejected' }
const APPROVAL_LABELS: Record<ApprovalStatus, string> = { pending: '待审批', approved: '已通过', rejected: '已拒绝' }
const PAYMENT_BY_CODE: Record<number, PaymentStatus> = { 0: 'pending', 1: 'paid', 2: 'failed' }
const PAYMENT_LABELS: Record<PaymentStatus, string> = { pending: '待打款', paid: '已打款', failed: '打款失败' }
const APPROVAL_CODES: Record<string, number> = { pending: 0, approved: 1, rejected: 2 }
const PAYMENT_CODES: Record<string, number> = { pending: 0, paid: 1, failed: 2 }

/** "支付宝" for alipay, "微信" for wechat, "" otherwise. */
export function payTypeLabel(payType: string): string {
  return Object.prototype.hasOwnProperty.call(PAY_TYPE_LABELS, payType) ? PAY_TYPE_LABELS[payType] : ''
}

export function toWithdrawalRecord(value: unknown): WithdrawalRecord {
  const item = asRecord(value)
  const payType = readText(item.pay_type)
  const status = readInteger(item.status, 0)
  const payStatus = readInteger(item.pay_status, 0)
  const approvalStatus = APPROVAL_BY_CODE[status] ?? ''
  const paymentStatus = PAYMENT_BY_CODE[payStatus] ?? ''
  const qrcode = readText(item.pay_qrcode)
  return {
    id: readId(item.id),
    amount: readAmount(item.amount),
    pay_type: payType,
    methodLabel: readText(item.pay_type_text) || payTypeLabel(payType),
    contact: readText(item.pay_account_display) || readText(item.pay_account),
    receiptImages: qrcode ? [qrcode] : [],
    createdAt: readText(item.create_time_text),
    status,
    approvalStatus,
    approvalStatusLabel: readText(item.status_text) || (approvalStatus ? APPROVAL_LABELS[approvalStatus] : ''),
    pay_status: payStatus,
    paymentStatus,
    paymentStatusLabel: readText(item.pay_status_text) || (paymentStatus ? PAYMENT_LABELS[paymentStatus] : ''),
    reject_reason: readText(item.reject_reason),
    approvedAt: '',
    paymentImages: [],
    remark: '',
  }
}

/** Reads a withdrawal list reply (its `data` member when it has one). */
export function toWithdrawalRecordPage(reply: unknown): WithdrawalRecordPage {
  const source = unwrapDataMember(reply)
  const list = readList(source.list).map(toWithdrawalRecord)
  return { list, ...readPaging(source, list.length) }
}

function codeOf(codes: Record<string, number>, value: string): string {
  return Object.prototype.hasOwnProperty.call(codes, value) ? String(codes[value]) : ''
}

/** The list query, keys in order, every key sent (empty for no filter). */
export function withdrawalQuery(filters: WithdrawalFilters, page: number, limit: number): Record<string, string | number> {
  const method = filters.method === 'all' ? '' : filters.method || ''
  return {
    page,
    limit,
    start_date: filters.startDate || '',
    end_date: filters.endDate || '',
    pay_type: method,
    status: codeOf(APPROVAL_CODES, filters.approvalStatus),
    pay_status: codeOf(PAYMENT_CODES, filters.paymentStatus),
  }
}

/** GET one page of the member's withdrawal requests. */
export async function getWithdrawalRecords(
  filters: WithdrawalFilters,
  page: number,
  limit: number = WITHDRAWAL_PAGE_SIZE,
): Promise<WithdrawalRecordPage> {
  const reply = await apiGet(API_ENDPOINTS.walletWithdrawList, { params: withdrawalQuery(filters, page, limit) })
  return toWithdrawalRecordPage(requireReplyRecord(reply, WITHDRAWAL_RECORDS_FAILURE_TEXT))
}
