/**
 * The live rooms of one feed: pages of 10 appended in order, a refresh that starts over, and the
 * next page on demand. One list request runs at a time.
 */
import { ref, shallowRef } from 'vue'
import { showFailToast } from 'vant'
import { getLiveList } from '@/api/live'
import { isApiError } from '@/api/client'
import { describeError } from '@/utils/log'
import { readList } from '@/utils/readers'
import { isRecord, toFiniteNumber } from '@/utils/records'
import { memberText } from '@/utils/memberText'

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
  let page = 1
  let total = 0
  const keyword = ''

  /** Loads the first page (refresh) or the page at the current page number (appended). */
  async function loadLiveList(isRefresh = false): Promise<void> {
    if (loading.value) return
    loading.value = true
    const pageUsed = isRefresh ? 1 : page
    try {
      console.info(`[useLiveList] Requesting page ${pageUsed}`)
      const data = await getLiveList({ page: pageUsed, limit: LIVE_PAGE_SIZE, keyword })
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
    } catch (error) {
      console.error('[useLiveList] Live list request failed:', describeError(error))
      if (!(isApiError(error) && error.isMissingToken)) {
        showFailToast(memberText(error, '获取推流列表失败'))
      }
    } finally {
      loading.value = false
      loadingMore.value = false
    }
  }

  /** Advances the page number and loads that page; a failure keeps the number advanced. */
  async function loadMore(): Promise<void> {
    if (loadingMore.value || finished.value || loading.value) return
    loadingMore.value = true
    page += 1
    await loadLiveList(false)
  }

  return { list, loading, loadingMore, finished, loadLiveList, loadMore }
}
