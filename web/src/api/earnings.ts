/** Earnings reads: the summary with the latest lines, and the filtered, paged earnings list. */
import { apiGet } from './client'
import { API_ENDPOINTS } from './endpoints'
import { requireReplyRecord } from './replyRecord'
import { asRecord } from '@/utils/records'
import { firstAmount, firstText, readAmount, readId, readList, readPaging, readText } from '@/utils/readers'

export type EarningsCategory = 'direct' | 'live'

export interface RecentEarningsLine {
  id: number | string
  category: string
  typeLabel: string
  title: string
  createdAt: string
  amount: number
}

export interface EarningsSummary {
  todayTotalEarnings: number
  todayDirectEarnings: number
  todayLiveEarnings: number
  totalEarnings: number
  totalDirectEarnings: number
  totalLiveEarnings: number
  today_earnings: number
  today_direct_earnings: number
  today_live_earnings: number
  total_earnings: number
  total_direct_earnings: number
  total_live_earnings: number
  recentRecords: RecentEarningsLine[]
}

export interface EarningsRecord {
  id: number | string
  category: string
  typeLabel: string
  createdAt: string
  streamAccount: string
  liveRoomName: string
  amount: number
}

export interface EarningsRecordPage {
  list: EarningsRecord[]
  total: number
  page: number
  limit: number
}

export interface EarningsFilters {
  startDate: string
  endDate: string
  /** "all", "direct" or "live" */
  type: string
  /** Free text as typed; sent untrimmed. */
  streamAccount: string
}

export const EARNINGS_PAGE_SIZE = 8

/** "直推收益" for the direct category, "推流收益" for any other. */
export function earningsCategoryLabel(category: string): string {
  return category === 'direct' ? '直推收益' : '推流收益'
}

export function toRecentEarningsLine(value: unknown): RecentEarningsLine {
  const item = asRecord(value)
  const category = firstText(item, ['category', 'type']) || 'live'
  return {
    id: readId(item.id),
    category,
    typeLabel: firstText(item, ['category_text', 'typeLabel']) || earningsCategoryLabel(category),
    title: firstText(item, ['source', 'liveRoomName']),
    createdAt: firstText(item, ['createdAt', 'create_time_text']),
    amount: readAmount(item.amount),
  }
}

/** Reads an overview reply in either key style. */
export function toEarningsSummary(reply: unknown): EarningsSummary {
  const source = asRecord(reply)
  const today = firstAmount(source, ['today_earnings', 'todayTotalEarnings'])
  const todayDirect = firstAmount(source, ['today_direct_earnings', 'todayDirectEarnings'])
  const todayLive = firstAmount(source, ['today_live_earnings', 'todayLiveEarnings', 'todayScriptEarnings'])
  const total = firstAmount(source, ['total_earnings', 'totalEarnings'])
  const totalDirect = firstAmount(source, ['total_direct_earnings', 'totalDirectEarnings'])
  const totalLive = firstAmount(source, ['total_live_earnings', 'totalLiveEarnings', 'totalScriptEarnings'])
  const recent = readList(Array.isArray(source.recent_list) ? source.recent_list : source.recentRecords)
  return {
    todayTotalEarnings: today,
    todayDirectEarnings: todayDirect,
    todayLiveEarnings: todayLive,
    totalEarnings: total,
    totalDirectEarnings: totalDirect,
    totalLiveEarnings: totalLive,
    today_earnings: today,
    today_direct_earnings: todayDirect,
    today_live_earnings: todayLive,
    total_earnings: total,
    total_direct_earnings: totalDirect,
    total_live_earnings: totalLive,
    recentRecords: recent.map(toRecentEarningsLine),
  }
}

export function toEarningsRecord(value: unknown): EarningsRecord {
  const item = asRecord(value)
  const category = readText(item.category) || 'live'
  const streamAccount = firstText(item, ['streaming_account_display', 'streaming_account_phone', 'user_phone'])
  return {
    id: readId(item.id),
    category,
    typeLabel: firstText(item, ['category_text', 'earnings_type_text']) || earningsCategoryLabel(category),
    createdAt: firstText(item, ['create_time_text', 'createdAt']),
    streamAccount,
    liveRoomName: firstText(item, ['source', 'streaming_account_name', 'streaming_account_display']) || streamAccount,
    amount: readAmount(item.amount),
  }
}

export function toEarningsRecordPage(reply: unknown): EarningsRecordPage {
  const source = asRecord(reply)
  const list = readList(source.list).map(toEarningsRecord)
  return { list, ...readPaging(source, list.length) }
}

/** The list query, keys in order, every key sent (empty for no filter); the account goes as typed. */
export function earningsQuery(filters: EarningsFilters, page: number, limit: number): Record<string, string | number> {
  const type = typeof filters.type === 'string' ? filters.type : ''
  return {
    page,
    limit,
    start_date: filters.startDate || '',
    end_date: filters.endDate || '',
    category: type === 'all' ? '' : type,
    phone: typeof filters.streamAccount === 'string' ? filters.streamAccount : '',
  }
}

export const EARNINGS_OVERVIEW_FAILURE_TEXT = '收益数据加载失败'
export const EARNINGS_RECORDS_FAILURE_TEXT = '收益记录加载失败'

/** GET the earnings summary. */
export async function getEarningsOverview(): Promise<EarningsSummary> {
  return toEarningsSummary(requireReplyRecord(await apiGet(API_ENDPOINTS.earningsOverview), EARNINGS_OVERVIEW_FAILURE_TEXT))
}

/** GET one page of earnings lines. */
export async function getEarningsRecords(
  filters: EarningsFilters,
  page: number,
  limit: number = EARNINGS_PAGE_SIZE,
): Promise<EarningsRecordPage> {
  const reply = await apiGet(API_ENDPOINTS.earningsRecords, { params: earningsQuery(filters, page, limit) })
  return toEarningsRecordPage(requireReplyRecord(reply, EARNINGS_RECORDS_FAILURE_TEXT))
}
