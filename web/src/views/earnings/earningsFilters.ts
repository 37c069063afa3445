/** The earnings records' filter options and the normalisation of filters handed up by the view. */
import type { EarningsFilters } from '@/api/earnings'

export const EARNINGS_TYPE_OPTIONS = Object.freeze([
  { value: 'all', label: '全部类型' },
  { value: 'direct', label: '直推收益' },
  { value: 'live', label: '推流收益' },
])

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** A field that is not a text becomes empty; an empty type becomes "all". */
export function normalizeEarningsFilters(input: Partial<Record<keyof EarningsFilters, unknown>>): EarningsFilters {
  return {
    startDate: textOf(input.startDate),
    endDate: textOf(input.endDate),
    type: textOf(input.type) || 'all',
    streamAccount: textOf(input.streamAccount),
  }
}
