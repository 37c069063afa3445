/**
 * State of a filtered, paged records view: the current filters, one page of records, the total,
 * the current page, the page size and the loading flag, with start, search and page change.
 *
 * Loads may overlap (a search is accepted while another load runs); only the latest load's reply
 * is applied and only its end clears the loading flag, so a slow earlier reply never overwrites a
 * newer result.
 *
 * A failed load keeps the page shown before; `received` tells whether any reply arrived since the
 * start (or the last change of member), so a failure before the first reply is never shown as an
 * empty list.
 */
import { computed, ref, shallowRef, type Ref } from 'vue'
import { showFailToast } from 'vant'
import { isApiError } from '@/api/client'
import { countPages } from '@/utils/readers'
import { latestOnly } from '@/utils/latestOnly'

export interface RecordsPage<R> {
  list: R[]
  total: number
  page: number
  limit: number
}

export interface PagedRecordsOptions<F, R> {
  initialFilters: F
  /** Filters after a change of member (default: `initialFilters`). */
  clearedFilters?: F
  pageSize: number
  fetchPage: (filters: F, page: number, pageSize: number) => Promise<RecordsPage<R>>
  /** Failure toast text when the error carries no message. */
  failureText: string
  /** Take the page size from the reply's `limit` (else it stays fixed). */
  pageSizeFromReply: boolean
  /** Show the failure toast on a first-load rejection for a missing token too. */
  toastMissingTokenOnStart: boolean
  /** Filters as given by the view, made safe (texts only, defaults for empty selects). */
  normalizeFilters: (filters: Partial<Record<keyof F, unknown>>) => F
  /** Unit prefix of console lines. */
  logPrefix: string
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : ''
}

export function usePagedRecords<F extends object, R>(options: PagedRecordsOptions<F, R>) {
  const filters = shallowRef<F>({ ...options.initialFilters }) as Ref<F>
  const records = shallowRef<R[]>([])
  const total = ref(0)
  const currentPage = ref(1)
  const pageSize = ref(options.pageSize)
  const loading = ref(true)
  /** A reply was applied since the start or the last change of member. */
  const received = ref(false)
  const totalPages = computed(() => countPages(total.value, pageSize.value))
  const loads = latestOnly()

  function showFailure(error: unknown): void {
    showFailToast(errorMessage(error) || options.failureText)
  }

  /** Loads page n with the current filters; resolves true when its reply was applied. */
  async function loadPage(page: number, isStart: boolean): Promise<void> {
    const load = loads.begin()
    loading.value = true
    try {
      const reply = await options.fetchPage(filters.value, page, options.pageSize)
      if (load.isStale()) return
      records.value = reply.list
      total.value = reply.total
      currentPage.value = reply.page
      if (options.pageSizeFromReply) pageSize.value = reply.limit
      received.value = true
    } catch (error) {
      if (load.isStale()) return
      console.warn(`${options.logPrefix} Failed to load page ${page}:`, errorMessage(error) || 'no message')
      const silent = isStart && !options.toastMissingTokenOnStart && isApiError(error) && error.isMissingToken
      if (!silent) showFailure(error)
    } finally {
      if (!load.isStale()) loading.value = false
    }
  }

  /** First load and "重新加载": page 1 with the current filters. */
  function start(): Promise<void> {
    return loadPage(1, true)
  }

  /** New filters from the view: page 1 with them; accepted while another load runs. */
  function search(next: Partial<Record<keyof F, unknown>>): Promise<void> {
    filters.value = options.normalizeFilters(next)
    return loadPage(1, false)
  }

  /** Page n; ignored while loading or when n is already shown. */
  function changePage(page: number): Promise<void> {
    if (loading.value || page === currentPage.value) return Promise.resolve()
    if (!Number.isInteger(page) || page < 1) return Promise.resolve()
    return loadPage(page, false)
  }

  /** Drops everything of the member signed in until now; a load still under way applies nothing. */
  function clear(): void {
    loads.invalidate()
    filters.value = { ...(options.clearedFilters ?? options.initialFilters) }
    records.value = []
    total.value = 0
    currentPage.value = 1
    pageSize.value = options.pageSize
    loading.value = false
    received.value = false
  }

  return { filters, records, total, currentPage, pageSize, totalPages, loading, received, start, search, changePage, clear }
}
