/**
 * The withdrawal form: one reactive record with its field errors, the field-change rule (a method
 * change empties the other payee field) and the validation run on "申请提现".
 */
import { reactive } from 'vue'
import {
  emptyWithdrawalErrors,
  emptyWithdrawalForm,
  hasErrors,
  MAX_FORM_RECEIPT_IMAGES,
  validateWithdrawalForm,
  WITHDRAWAL_FORM_FIELDS,
  type WithdrawalForm,
  type WithdrawalFormErrors,
  type WithdrawalFormField,
} from '@/views/withdrawal/withdrawalRules'

export interface PayeeDetails {
  method: string
  realName: string
  contact: string
  receiptImages: string[]
}

function isFormField(field: unknown): field is WithdrawalFormField {
  return typeof field === 'string' && (WITHDRAWAL_FORM_FIELDS as readonly string[]).includes(field)
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : ''
}

function asTextList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []
}

export function useWithdrawalForm() {
  const form = reactive<WithdrawalForm>(emptyWithdrawalForm())
  const errors = reactive<WithdrawalFormErrors>(emptyWithdrawalErrors())

  function clearErrors(): void {
    Object.assign(errors, emptyWithdrawalErrors())
  }

  /** Stores a changed field and clears its error; a method change also empties the other payee field. */
  function updateField(field: unknown, value: unknown): void {
    if (!isFormField(field)) return
    if (field === 'receiptImages') form.receiptImages = asTextList(value)
    else form[field] = asText(value)
    errors[field] = ''
    if (field === 'method') {
      errors.contact = ''
      errors.receiptImages = ''
      if (form.method === 'wechat') form.contact = ''
      if (form.method === 'alipay') form.receiptImages = []
    }
  }

  /** Refills the form with the payee details: amount emptied, every error cleared. */
  function fillPayee(details: Partial<PayeeDetails>): void {
    form.amount = ''
    form.method = asText(details.method)
    form.realName = asText(details.realName)
    form.contact = asText(details.contact)
    form.receiptImages = asTextList(details.receiptImages).slice(0, MAX_FORM_RECEIPT_IMAGES)
    clearErrors()
  }

  /** Clears every error, tests every field and reports whether the form may be sent. */
  function validate(balance: number, minimum: number): boolean {
    clearErrors()
    Object.assign(errors, validateWithdrawalForm(form, balance, minimum))
    return !hasErrors(errors)
  }

  /** The payee details as sent: no account for wechat, no pictures for alipay. */
  function payeeDetails(): PayeeDetails {
    return {
      method: form.method,
      realName: form.realName,
      contact: form.method === 'wechat' ? '' : form.contact,
      receiptImages: form.method === 'alipay' ? [] : [...form.receiptImages],
    }
  }

  return { form, errors, updateField, fillPayee, validate, payeeDetails, clearErrors }
}
