/** The member's agent record and direct subordinates, as the service reports them. */
import { apiGet } from '@/api/client'
import { API_ENDPOINTS } from '@/api/endpoints'
import { requireReplyRecord } from '@/api/replyRecord'
import { asRecord, isPresent, toFiniteNumber, toText } from '@/utils/records'
import { readAmount } from '@/utils/readers'

export interface AgentInfo {
  agentLevel: number
  agentLevelText: string
  juniorCommissionEnabled: number
  inviteCode: string
  subordinateCount: number
  streamingAccountCount: number
  teamTotalEarnings: string
  totalCommission: string
  pendingCommission: string
  balance: string
}

export interface Subordinate {
  id: unknown
  phone: string
  nickname: string
  agentLevel: number
  agentLevelText: string
  createTime: number
  createTimeText: string
  subordinateEarnings: number
  activateCount: number
}

export interface SubordinatePage {
  list: Subordinate[]
  total: number
  page: number
  limit: number
}

/** What the personal centre shows of the agent record. */
export interface TeamSummary {
  subordinateCount: number
  streamingAccountCount: number
  agentLevel: number
  agentLevelText: string
}

export const TEAM_PAGE_SIZE = 20
export const TEAM_FAILURE_TEXT = '团队数据加载失败'

export function mapAgentInfo(data: unknown): AgentInfo {
  const source = asRecord(data)
  return {
    agentLevel: toFiniteNumber(source.agent_level),
    agentLevelText: toText(source.agent_level_text),
    juniorCommissionEnabled: toFiniteNumber(source.junior_commission_enabled),
    inviteCode: toText(source.invite_code),
    // A count sent as no number stays no number: the counter shows "--", not 0.
    subordinateCount: readAmount(source.subordinate_count),
    streamingAccountCount: readAmount(source.streaming_account_count),
    teamTotalEarnings: toText(source.team_total_earnings),
    totalCommission: toText(source.total_commission),
    pendingCommission: toText(source.pending_commission),
    balance: toText(source.balance),
  }
}

export function mapSubordinate(entry: unknown): Subordinate {
  const source = asRecord(entry)
  return {
    id: source.id,
    phone: toText(source.phone),
    nickname: toText(source.nickname),
    agentLevel: toFiniteNumber(source.agent_level) || 1,
    agentLevelText: toText(source.agent_level_text),
    createTime: toFiniteNumber(source.create_time),
    createTimeText: toText(source.create_time_text),
    subordinateEarnings: toFiniteNumber(source.subordinate_earnings),
    activateCount: toFiniteNumber(source.activate_count),
  }
}

export function mapSubordinatePage(data: unknown, page: number, limit: number): SubordinatePage {
  const source = asRecord(data)
  const list = Array.isArray(source.list) ? source.list.map(mapSubordinate) : []
  return {
    list,
    total: toFiniteNumber(source.total),
    page: isPresent(source.page) ? toFiniteNumber(source.page, page) || page : page,
    limit: isPresent(source.limit) ? toFiniteNumber(source.limit, limit) || limit : limit,
  }
}

export async function fetchAgentInfo(): Promise<AgentInfo> {
  return mapAgentInfo(requireReplyRecord(await apiGet(API_ENDPOINTS.agentInfo), TEAM_FAILURE_TEXT))
}

export async function fetchSubordinates(page = 1, limit = TEAM_PAGE_SIZE): Promise<SubordinatePage> {
  const reply = await apiGet(API_ENDPOINTS.agentSubordinates, { params: { page, limit } })
  return mapSubordinatePage(requireReplyRecord(reply, TEAM_FAILURE_TEXT), page, limit)
}

function entryIdentity(entry: Subordinate, index: number): string {
  const id = entry.id
  if (typeof id === 'string' || typeof id === 'number') return `id:${id}`
  return entry.phone ? `phone:${entry.phone}` : `entry:${index}`
}

/** One distinct key per team entry: its id (else its phone), with a running number where one repeats. */
export function teamEntryKeys(team: readonly Subordinate[]): string[] {
  const seen = new Map<string, number>()
  return team.map((entry, index) => {
    const identity = entryIdentity(entry, index)
    const count = seen.get(identity) ?? 0
    seen.set(identity, count + 1)
    return count === 0 ? identity : `${identity}#${count}`
  })
}
