/**
 * The live rooms of one feed: pages of 10 appended in order, a refresh that starts over, and the
 * next page on demand. One list request runs at a time. The rooms belong to the member whose token
 * fetched them: `reset` drops them, and a reply to a request sent before it is dropped unread.
 * `failed` tells that the newest load failed, so that no rooms after a failure never read as a
 * service that has none. The rooms are member data: signed out nothing is asked for.
 */
import { ref, shallowRef } from 'vue'
import { showFailToast } from 'vant'
import { getLiveList } from '@/api/live'
import { isApiError } from '@/api/client'
import { readStoredToken } from '@/api/storage'
import { describeError } from '@/utils/log'
import { readList } from '@/utils/readers'
import { isRecord, toFiniteNumber } from '@/utils/records'
import { memberText } from '@/utils/memberText'
import { latestOnly } from '@/utils/latestOnly'

export const LIVE_PAGE_SIZE = 10
/**
 * At most this many rooms are held (pages of a reply past it are cut): paging ends there, and the
 * feed wraps around the rooms it holds, so a service that never runs out cannot grow the list.
 */
export const MAX_LOADED_ROOMS = 1000

export function useLiveList() {
  const list = shallowRef<unknown[]>([])
  const loading = ref(false)
  const loadingMore = ref(false)
  const finished = ref(false)
  const failed = ref(false)
  let page = 1
  let total = 0
  const keyword = ''
  /** A reply to a request sent before the newest reset applies nothing. */
  const loads = latestOnly()

  /**
   * Loads the first page (refresh) or the page at the current page number (appended). Resolves
   * true when a reply was applied; false when it failed (the member has been told), when another
   * load was already running, when nobody is signed in (nothing is asked), or when a reset
   * overtook it.
   */
  async function loadLiveList(isRefresh = false): Promise<boolean> {
    if (loading.value) return false
    if (!readStoredToken()) {
      loadingMore.value = false
      return false
    }
    loading.value = true
    const pageUsed = isRefresh ? 1 : page
    const load = loads.begin()
    try {
      console.info(`[useLiveList] Requesting page ${pageUsed}`)
      const data = await getLiveList({ page: pageUsed, limit: LIVE_PAGE_SIZE, keyword })
      if (load.isStale()) return false
      failed.value = false
      if (isRecord(data)) {
        total = toFiniteNumber(data.total, 0)
        const rooms = readList(data.list)
        if (isRefresh) {
          list.value = rooms.slice(0, MAX_LOADED_ROOMS)
          page = 1
        } else {
          list.value = [...list.value, ...rooms].slice(0, MAX_LOADED_ROOMS)
        }
        console.info(`[useLiveList] Page ${pageUsed}: ${rooms.length} rooms, total ${total}`)
      }
      const full = list.value.length >= MAX_LOADED_ROOMS
      if (full) console.info(`[useLiveList] ${MAX_LOADED_ROOMS} rooms held; no further page is requested`)
      finished.value = pageUsed * LIVE_PAGE_SIZE >= total || full
      return true
    } catch (error) {
      if (load.isStale()) return false
      failed.value = true
      console.error('[useLiveList] Live list request failed:', describeError(error))
      if (!(isApiError(error) && error.isMissingToken)) {
        showFailToast(memberText(error, '获取推流列表失败'))
      }
      return false
    } finally {
      if (!load.isStale()) {
        loading.value = false
        loadingMore.value = false
      }
    }
  }

  /** Drops every room and the paging; a request still under way applies nothing when it answers. */
  function reset(): void {
    loads.invalidate()
    list.value = []
    failed.value = false
    loading.value = false
    loadingMore.value = false
    finished.value = false
    page = 1
    total = 0
  }

  /** Advances the page number and loads that page; a failure keeps the number advanced. */
  async function loadMore(): Promise<void> {
    if (loadingMore.value || finished.value || loading.value) return
    loadingMore.value = true
    page += 1
    await loadLiveList(false)
  }

  return { list, loading, loadingMore, finished, failed, loadLiveList, loadMore, reset }
}
