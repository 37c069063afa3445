/**
 * The member's streaming accounts as a paged list with a selection: the first page on every reload,
 * further pages on request, and ticked ids kept in the order they were ticked.
 */
import { computed, ref, shallowRef } from 'vue'
import {
  fetchStreamAccounts,
  isSelectableAccount,
  STREAM_ACCOUNT_PAGE_SIZE,
  type StreamAccount,
  type StreamAccountId,
} from '@/api/accounts'
import { describeError } from '@/utils/log'
import { latestOnly } from '@/utils/latestOnly'

/** The card area asks for the next page when its end is this close. */
export const LOAD_MORE_THRESHOLD_PX = 80

export interface AccountsFooterState {
  loadingMore: boolean
  /** More accounts exist by the service's total and the list may ask for them. */
  canLoadMore: boolean
  /** The service's total says every account is loaded. */
  allLoaded: boolean
  /** The last reload failed; what was shown before is kept. */
  loadFailed: boolean
  /** The last next page failed. */
  moreFailed: boolean
}

export interface AccountsFooter {
  text: string
  /** What a click on the line does: reload the list, ask for the next page again, or nothing. */
  retry: 'reload' | 'more' | null
}

/**
 * The line under the cards. A failure is shown as such with its way to retry; "已加载全部账号" only
 * when the service's total says so.
 */
export function accountsFooter(state: AccountsFooterState): AccountsFooter {
  if (state.loadingMore) return { text: '正在加载更多账号...', retry: null }
  if (state.loadFailed) return { text: '账号列表加载失败，点击重新加载', retry: 'reload' }
  if (state.moreFailed) return { text: '更多账号加载失败，点击重试', retry: 'more' }
  if (state.canLoadMore) return { text: '下拉可继续加载更多账号', retry: null }
  if (state.allLoaded) return { text: '已加载全部账号', retry: null }
  // The service's pages ended before its total: nothing more can be asked for, yet nothing says
  // that every account is here.
  return { text: '未获取到更多账号，可刷新列表重试', retry: null }
}

/**
 * The incoming accounts not already among the loaded ones (by id; accounts without an id are kept).
 * A list that shifted on the service between two pages must not show an account twice.
 */
export function unseenAccounts(loaded: readonly StreamAccount[], incoming: readonly StreamAccount[]): StreamAccount[] {
  const seen = new Set<StreamAccountId>()
  for (const account of loaded) if (account.id !== undefined) seen.add(account.id)
  return incoming.filter((account) => {
    if (account.id === undefined) return true
    if (seen.has(account.id)) return false
    seen.add(account.id)
    return true
  })
}

export function useAccountList() {
  const accounts = shallowRef<StreamAccount[]>([])
  const page = ref(1)
  const total = ref(0)
  /** Whether the service said how many accounts there are (a reply without a total says nothing). */
  const totalKnown = ref(false)
  const loading = ref(true)
  const loadingMore = ref(false)
  const selectedIds = ref<StreamAccountId[]>([])
  /** A load succeeded and its accounts are on show (false at start and after `clear`). */
  const loaded = ref(false)
  const loadFailed = ref(false)
  const moreFailed = ref(false)
  /** A next page brought nothing new: paging ends although the total may claim more. */
  const pagingStopped = ref(false)

  // A reload or a change of member makes every answer still on its way stale.
  const loads = latestOnly()

  const canLoadMore = computed(() => loaded.value && !pagingStopped.value && accounts.value.length < total.value)
  const allLoaded = computed(() => loaded.value && totalKnown.value && accounts.value.length >= total.value)
  const selectedAccounts = computed(() => {
    const chosen = new Set(selectedIds.value)
    return accounts.value.filter((account) => account.id !== undefined && chosen.has(account.id))
  })

  function takeTotal(value: number | null): void {
    total.value = value ?? 0
    totalKnown.value = value !== null
  }

  /** Loads the first page again; resolves with the failure of this load, or null. */
  async function reload(): Promise<unknown> {
    const load = loads.begin()
    loading.value = true
    loadingMore.value = false
    try {
      const result = await fetchStreamAccounts(1, STREAM_ACCOUNT_PAGE_SIZE)
      if (load.isStale()) return null
      accounts.value = unseenAccounts([], result.list)
      takeTotal(result.total)
      page.value = 1
      selectedIds.value = []
      loaded.value = true
      loadFailed.value = false
      moreFailed.value = false
      pagingStopped.value = false
      return null
    } catch (error) {
      if (load.isStale()) return null
      // What was shown stays (with its page number and total); the failure is shown beside it.
      console.warn('[useAccountList] Failed to load accounts:', describeError(error))
      loadFailed.value = true
      return error
    } finally {
      if (!load.isStale()) loading.value = false
    }
  }

  async function loadMore(): Promise<void> {
    if (!canLoadMore.value || loadingMore.value || loading.value) return
    // The next page belongs to the list now shown: a reload or a change of member drops it.
    const load = loads.join()
    const next = page.value + 1
    loadingMore.value = true
    moreFailed.value = false
    try {
      const result = await fetchStreamAccounts(next, STREAM_ACCOUNT_PAGE_SIZE)
      if (load.isStale()) return
      page.value = next
      takeTotal(result.total)
      const fresh = unseenAccounts(accounts.value, result.list)
      // A page with nothing new (empty, or one already shown) ends the paging whatever the total
      // claims; otherwise the list would ask for one more page that never comes.
      if (fresh.length === 0) pagingStopped.value = true
      else accounts.value = [...accounts.value, ...fresh]
    } catch (error) {
      if (load.isStale()) return
      // The page number stays, so the same page is asked again on the next try.
      console.warn('[useAccountList] Failed to load the next page:', describeError(error))
      moreFailed.value = true
    } finally {
      if (!load.isStale()) loadingMore.value = false
    }
  }

  /** Drops everything of the member shown so far; answers still on their way are ignored. */
  function clear(): void {
    loads.invalidate()
    accounts.value = []
    page.value = 1
    total.value = 0
    totalKnown.value = false
    loading.value = false
    loadingMore.value = false
    selectedIds.value = []
    loaded.value = false
    loadFailed.value = false
    moreFailed.value = false
    pagingStopped.value = false
  }

  function toggleSelection(id: StreamAccountId): void {
    const account = accounts.value.find((candidate) => candidate.id !== undefined && candidate.id === id)
    if (!account || !isSelectableAccount(account)) return
    const index = selectedIds.value.indexOf(id)
    if (index >= 0) selectedIds.value = selectedIds.value.filter((selected) => selected !== id)
    else selectedIds.value = [...selectedIds.value, id]
  }

  function clearSelection(): void {
    selectedIds.value = []
  }

  return {
    accounts,
    page,
    total,
    loading,
    loadingMore,
    selectedIds,
    selectedAccounts,
    loaded,
    loadFailed,
    moreFailed,
    canLoadMore,
    allLoaded,
    reload,
    loadMore,
    clear,
    toggleSelection,
    clearSelection,
  }
}
