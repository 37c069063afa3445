/** Display formatters shared by the views. */

/** What a figure shows that the service has not sent (not loaded yet, or its load failed), or sent as no number. */
export const MISSING_FIGURE = '--'

/**
 * "￥" and the amount with exactly `digits` decimals. Rounds the exact binary value of the number,
 * an exact tie going to the larger decimal (0.125 → ￥0.13, while 1.005, stored just below,
 * → ￥1.00); this is precisely what Number#toFixed does. A missing value (undefined, null) counts
 * as 0; a value that is no number ("--", a blank text, NaN, an object) is no amount of money and
 * shows as "--", never as ￥0.00.
 */
export function formatMoney(value: unknown, digits = 2): string {
  const places = Number.isInteger(digits) ? Math.min(Math.max(digits, 0), 100) : 2
  const amount =
    value === undefined || value === null
      ? 0
      : typeof value === 'number'
        ? value
        : typeof value === 'string' && value.trim() !== ''
          ? Number(value)
          : Number.NaN
  if (!Number.isFinite(amount)) return MISSING_FIGURE
  if (Math.abs(amount) >= 1e21) return `￥${amount.toLocaleString('en-US', { useGrouping: false, minimumFractionDigits: places, maximumFractionDigits: places })}`
  return `￥${amount.toFixed(places)}`
}

/** A count as the service sent it; a value that is no finite number shows as "--". */
export function formatCount(value: number | undefined): string {
  return value !== undefined && Number.isFinite(value) ? String(value) : MISSING_FIGURE
}

const MASKED_PHONE = /^1\d{2}\*{4}\d{4}$/
const MAINLAND_MOBILE = /^1[3-9]\d{9}$/

/** A mainland mobile number as "138****2248"; anything else gives the fallback. */
export function maskPhone(value: unknown, fallback = '未登录'): string {
  const text = typeof value === 'string' ? value.trim() : ''
  if (!text) return fallback
  if (MASKED_PHONE.test(text)) return text
  let digits = text.replace(/\D/g, '')
  if (digits.length === 13 && digits.startsWith('86')) digits = digits.slice(2)
  if (!MAINLAND_MOBILE.test(digits)) return fallback
  return `${digits.slice(0, 3)}****${digits.slice(-4)}`
}
