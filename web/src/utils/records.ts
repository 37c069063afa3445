/** Small readers for service records of uncertain shape. */

export type PlainRecord = Record<string, unknown>

export function isRecord(value: unknown): value is PlainRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** The value as a record, or an empty one (arrays, texts and absent values count as empty). */
export function asRecord(value: unknown): PlainRecord {
  return isRecord(value) ? value : {}
}

/** Neither undefined nor null. */
export function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null
}

/** Present and, for a text, not empty after trimming. */
export function isFilled(value: unknown): boolean {
  if (!isPresent(value)) return false
  return typeof value !== 'string' || value.trim() !== ''
}

/** Texts trimmed, finite numbers and booleans in their text form, anything else empty. */
export function toText(value: unknown): string {
  if (typeof value === 'string') return value.trim()
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : ''
  if (typeof value === 'boolean') return String(value)
  return ''
}

/** A finite number from a number or a numeric text; the fallback otherwise. */
export function toFiniteNumber(value: unknown, fallback = 0): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : fallback
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value)
    return Number.isFinite(parsed) ? parsed : fallback
  }
  return fallback
}
