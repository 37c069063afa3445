/**
 * The two records behind the home view and the money views: the dashboard frame (built into the
 * front end, served by the mock client) and the signed-in member's overview of the day.
 * Every call makes new, independent state.
 */
import { ref, shallowRef } from 'vue'
import { showFailToast } from 'vant'
import { apiGet } from '@/api/client'
import { isMemberChanged } from '@/api/memberGeneration'
import { API_ENDPOINTS } from '@/api/endpoints'
import { requireReplyRecord } from '@/api/replyRecord'
import { fetchDashboardFrame, type DashboardFrame } from '@/api/mock'
import { readStoredToken, readStoredUser } from '@/api/storage'
import { readStoredProfile } from '@/services/identity'
import { latestOnly } from '@/utils/latestOnly'
import { describeError } from '@/utils/log'
import { isPresent, isRecord } from '@/utils/records'

export interface HomeOverview {
  today_earnings?: unknown
  streaming_status_text?: unknown
  account_status_text?: unknown
  [field: string]: unknown
}

export interface LoadHomeDashboardOptions {
  forceOverview?: boolean
}

export const HOME_DASHBOARD_FAILURE_TEXT = '首页数据加载失败'
export const HOME_OVERVIEW_FAILURE_TEXT = '首页概览加载失败'

const OVERRIDDEN_USER_FIELDS = ['id', 'nickname', 'avatar', 'phone'] as const

/** The frame's user with `id`, `nickname`, `avatar` and `phone` taken from the stored user record where present. */
export function overlayStoredUser(frame: DashboardFrame, stored: Record<string, unknown> | null): DashboardFrame {
  if (!stored || !isRecord(frame.user)) return frame
  const user: Record<string, unknown> = { ...frame.user }
  for (const field of OVERRIDDEN_USER_FIELDS) {
    if (isPresent(stored[field])) user[field] = stored[field]
  }
  return { ...frame, user: user as DashboardFrame["user"] }
}

export async function fetchHomeOverview(): Promise<HomeOverview> {
  const reply = await apiGet(API_ENDPOINTS.homeOverview)
  const record = isRecord(reply) && isPresent(reply.data) ? reply.data : reply
  // A reply without a record is a failed load: the cards never show figures nobody sent.
  return requireReplyRecord(record, HOME_OVERVIEW_FAILURE_TEXT) as HomeOverview
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : ''
}

/** How one load ended: everything asked for arrived, or the failure with the member's fallback text. */
export type HomeDashboardOutcome = { ok: true } | { ok: false; error: unknown; fallback: string }

export function useHomeDashboard() {
  const dashboard = shallowRef<DashboardFrame | null>(null)
  const overview = shallowRef<HomeOverview | null>(null)
  const loading = ref(true)
  const isLoggedIn = ref(false)
  const loads = latestOnly()

  /** The frame as the mock client gave it, before any member's user record was laid over it. */
  let sampleFrame: DashboardFrame | null = null

  /**
   * Loads the frame and, for a signed-in member or when forced, the overview, and tells how it
   * ended (the caller reports the outcome to the member). Only the newest load writes the state, so
   * a load started after a sign-in change (the identity cleared mid-way) is what stays. A failed
   * overview keeps the one shown before: a passing fault never turns the member's figures into
   * zeros (see `clearMemberData`). The stored user record is laid over the frame only while a
   * member is signed in: signed out, the frame carries the sample member alone, though the record
   * itself stays stored.
   */
  async function loadHomeDashboardWithOutcome(options: LoadHomeDashboardOptions = {}): Promise<HomeDashboardOutcome> {
    const load = loads.begin()
    const forceOverview = options.forceOverview === true
    loading.value = true
    try {
      const frame = await fetchDashboardFrame()
      const token = readStoredToken()
      const profile = readStoredProfile()
      if (!load.isStale()) {
        isLoggedIn.value = Boolean(token) || profile.isBound
        sampleFrame = isRecord(frame) ? frame : null
        dashboard.value = sampleFrame && overlayStoredUser(sampleFrame, token ? readStoredUser() : null)
      }

      if (!forceOverview && !token && !profile.isBound) {
        if (!load.isStale()) overview.value = null
        return { ok: true }
      }
      try {
        const record = await fetchHomeOverview()
        if (!load.isStale()) overview.value = record
        return { ok: true }
      } catch (error) {
        console.warn('[useHomeDashboard] 获取首页概览失败:', describeError(error))
        return { ok: false, error, fallback: HOME_OVERVIEW_FAILURE_TEXT }
      }
    } catch (error) {
      if (!load.isStale()) {
        dashboard.value = null
        overview.value = null
      }
      // A reply that landed after a change of member is dropped without a word.
      if (!isMemberChanged(error)) showFailToast(errorMessage(error) || HOME_DASHBOARD_FAILURE_TEXT)
      return { ok: false, error, fallback: HOME_DASHBOARD_FAILURE_TEXT }
    } finally {
      if (!load.isStale()) loading.value = false
    }
  }

  /** Loads as `loadHomeDashboardWithOutcome` does, for callers that leave the outcome to its own notices. */
  async function loadHomeDashboard(options: LoadHomeDashboardOptions = {}): Promise<void> {
    await loadHomeDashboardWithOutcome(options)
  }

  /**
   * Drops what belongs to the member signed in until now at a change of member: the overview of the
   * day and their user record on the frame (the rail shows the sample member until the load for the
   * new member lays theirs over it). The load started next is newer than any still under way.
   */
  function clearMemberData(): void {
    overview.value = null
    if (dashboard.value && sampleFrame) dashboard.value = sampleFrame
  }

  return { dashboard, overview, loading, isLoggedIn, loadHomeDashboard, loadHomeDashboardWithOutcome, clearMemberData }
}
