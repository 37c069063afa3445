/**
 * The rules of the withdrawal page that need no component: the form's records, its validation,
 * the fee estimate of the confirmation dialog and the status badge of a recent request.
 */
import { formatMoney } from '@/utils/format'

export type WithdrawalFormField = 'amount' | 'method' | 'realName' | 'contact' | 'receiptImages'

export interface WithdrawalForm {
  /** The amount field's text as the number input gives it. */
  amount: string
  method: string
  realName: string
  contact: string
  receiptImages: string[]
}

export type WithdrawalFormErrors = Record<WithdrawalFormField, string>

export const WITHDRAWAL_FORM_FIELDS: readonly WithdrawalFormField[] = ['amount', 'method', 'realName', 'contact', 'receiptImages']

export const DEFAULT_WITHDRAWAL_FEE_RATE = 0.006
/** Pictures the form takes over from a draft. */
export const MAX_FORM_RECEIPT_IMAGES = 5

export function emptyWithdrawalForm(): WithdrawalForm {
  return { amount: '', method: '', realName: '', contact: '', receiptImages: [] }
}

export function emptyWithdrawalErrors(): WithdrawalFormErrors {
  return { amount: '', method: '', realName: '', contact: '', receiptImages: '' }
}

/** The minimum amount from the settings: a number above 0, or 0 for no minimum. */
export function readMinimumAmount(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN
  return Number.isFinite(number) && number > 0 ? number : 0
}

const DIGITS_ONLY = /^\d+$/

/** The amount's error text, or empty. */
export function amountError(amountText: unknown, balance: number, minimum: number): string {
  const text = typeof amountText === 'string' ? amountText.trim() : typeof amountText === 'number' ? String(amountText) : ''
  if (text === '') return '请输入提现金额'
  if (!DIGITS_ONLY.test(text)) return '提现金额必须为正整数'
  const value = Number.parseInt(text, 10)
  if (value === 0) return '提现金额必须为正整数'
  if (!Number.isFinite(balance)) return '账户余额未能读取，请刷新后重试'
  if (value > balance) return '提现金额不能超过账户余额'
  if (minimum > 0 && value < minimum) return `最低提现金额为${minimum}元`
  return ''
}

/** Every field tested on a press of "申请提现"; a field without error gets the empty text. */
export function validateWithdrawalForm(form: WithdrawalForm, balance: number, minimum: number): WithdrawalFormErrors {
  const errors = emptyWithdrawalErrors()
  errors.amount = amountError(form.amount, balance, minimum)
  if (!form.method) errors.method = '请选择提现方式'
  if (!form.realName.trim()) errors.realName = '请输入真实姓名'
  if (form.method === 'alipay' && !form.contact.trim()) errors.contact = '请输入提现账号'
  if (form.method === 'wechat' && form.receiptImages.length === 0) errors.receiptImages = '请至少上传一张收款码'
  return errors
}

export function hasErrors(errors: WithdrawalFormErrors): boolean {
  return WITHDRAWAL_FORM_FIELDS.some((field) => errors[field] !== '')
}

export interface WithdrawalFigures {
  /** The amount as shown, "--" when the text is no number. */
  amount: string
  fee: string
  received: string
}

/**
 * The estimate shown before sending: fee = amount x rate (at least 0.01), received = amount - fee,
 * both unrounded until `formatMoney` shows them.
 */
export function withdrawalFigures(amountText: unknown, feeRate: number): WithdrawalFigures {
  const text = typeof amountText === 'string' ? amountText.trim() : typeof amountText === 'number' ? String(amountText) : ''
  const amount = text === '' ? Number.NaN : Number(text)
  const shownAmount = Number.isFinite(amount) ? formatMoney(amount) : '--'
  if (!Number.isFinite(amount) || amount <= 0) return { amount: shownAmount, fee: '--', received: '--' }
  let fee = amount * feeRate
  if (!(fee >= 0.01)) fee = 0.01
  return { amount: shownAmount, fee: formatMoney(fee), received: formatMoney(amount - fee) }
}

export type BadgeTone = 'success' | 'info' | 'danger' | 'neutral'

export interface StatusBadge {
  text: string
  tone: BadgeTone
}

/** "提现成功" in green once approved and paid; otherwise the service's status text by approval state. */
export function withdrawalStatusBadge(record: { status: number; pay_status: number; status_text: string }): StatusBadge {
  if (record.status === 1 && record.pay_status === 1) return { text: '提现成功', tone: 'success' }
  if (record.status === 1) return { text: record.status_text, tone: 'info' }
  if (record.status === 2) return { text: record.status_text, tone: 'danger' }
  return { text: record.status_text, tone: 'neutral' }
}
