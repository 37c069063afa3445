/** The withdrawal records' filter options and the normalisation of filters handed up by the view. */
import type { WithdrawalFilters } from '@/api/wallet'

export interface FilterOption {
  value: string
  label: string
}

export const METHOD_OPTIONS: readonly FilterOption[] = Object.freeze([
  { value: 'all', label: '全部' },
  { value: 'alipay', label: '支付宝' },
  { value: 'wechat', label: '微信' },
])

export const APPROVAL_STATUS_OPTIONS: readonly FilterOption[] = Object.freeze([
  { value: 'all', label: '全部' },
  { value: 'pending', label: '待审批' },
  { value: 'approved', label: '已通过' },
  { value: 'rejected', label: '已拒绝' },
])

export const PAYMENT_STATUS_OPTIONS: readonly FilterOption[] = Object.freeze([
  { value: 'all', label: '全部' },
  { value: 'pending', label: '待打款' },
  { value: 'paid', label: '已打款' },
  { value: 'failed', label: '打款失败' },
])

export const EMPTY_WITHDRAWAL_FILTERS: Readonly<WithdrawalFilters> = Object.freeze({
  startDate: '',
  endDate: '',
  method: 'all',
  approvalStatus: 'all',
  paymentStatus: 'all',
})

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** A field that is not a text becomes empty; an empty select becomes "all". */
export function normalizeWithdrawalFilters(input: Partial<Record<keyof WithdrawalFilters, unknown>>): WithdrawalFilters {
  return {
    startDate: textOf(input.startDate),
    endDate: textOf(input.endDate),
    method: textOf(input.method) || 'all',
    approvalStatus: textOf(input.approvalStatus) || 'all',
    paymentStatus: textOf(input.paymentStatus) || 'all',
  }
}

/** The first five pictures of a list. */
export function firstFive(images: readonly string[]): string[] {
  return images.slice(0, 5)
}
