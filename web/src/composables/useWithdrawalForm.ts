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

  /** A copy of the form as it stands now, to tell later which fields changed since. */
  function snapshot(): WithdrawalForm {
    return { ...form, receiptImages: [...form.receiptImages] }
  }

  function unchangedSince(before: WithdrawalForm, field: WithdrawalFormField): boolean {
    if (field !== 'receiptImages') return form[field] === before[field]
    const now = form.receiptImages
    return now.length === before.receiptImages.length && now.every((url, index) => url === before.receiptImages[index])
  }

  /**
   * Refills the form with the payee details: amount emptied, every error cleared. Given the form
   * as it stood when a slow read began, a field changed since then keeps its value: what the
   * member typed while the draft was being read is never overwritten by it.
   */
  function fillPayee(details: Partial<PayeeDetails>, before?: WithdrawalForm): void {
    const filled: WithdrawalForm = {
      amount: '',
      method: asText(details.method),
      realName: asText(details.realName),
      contact: asText(details.contact),
      receiptImages: asTextList(details.receiptImages).slice(0, MAX_FORM_RECEIPT_IMAGES),
    }
    for (const field of WITHDRAWAL_FORM_FIELDS) {
      if (before && !unchangedSince(before, field)) continue
      if (field === 'receiptImages') form.receiptImages = filled.receiptImages
      else form[field] = filled[field]
    }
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

  return { form, errors, updateField, snapshot, fillPayee, validate, payeeDetails, clearErrors }
}
