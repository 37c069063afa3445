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

/** The card area asks for the next page when its end is this close. */
export const LOAD_MORE_THRESHOLD_PX = 80

/** True when the scrolled area's end is within the threshold of its visible bottom. */
export function isNearListEnd(area: Pick<HTMLElement, 'scrollTop' | 'clientHeight' | 'scrollHeight'>): boolean {
  return area.scrollTop + area.clientHeight >= area.scrollHeight - LOAD_MORE_THRESHOLD_PX
}

/** The line under the cards. */
export function accountsFooterText(loadingMore: boolean, canLoadMore: boolean): string {
  if (loadingMore) return '正在加载更多账号...'
  return canLoadMore ? '下拉可继续加载更多账号' : '已加载全部账号'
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
  const loading = ref(true)
  const loadingMore = ref(false)
  const selectedIds = ref<StreamAccountId[]>([])

  // A reload makes every answer still on its way stale.
  let generation = 0

  const canLoadMore = computed(() => accounts.value.length < total.value)
  const selectedAccounts = computed(() => {
    const chosen = new Set(selectedIds.value)
    return accounts.value.filter((account) => account.id !== undefined && chosen.has(account.id))
  })

  async function reload(): Promise<void> {
    const ticket = ++generation
    loading.value = true
    loadingMore.value = false
    page.value = 1
    try {
      const result = await fetchStreamAccounts(1, STREAM_ACCOUNT_PAGE_SIZE)
      if (ticket !== generation) return
      accounts.value = unseenAccounts([], result.list)
      total.value = result.total
      selectedIds.value = []
    } catch (error) {
      if (ticket !== generation) return
      console.warn('[useAccountList] Failed to load accounts:', describeError(error))
      accounts.value = []
      // Nothing is loaded, so nothing more can be asked for until the next reload.
      total.value = 0
    } finally {
      if (ticket === generation) loading.value = false
    }
  }

  async function loadMore(): Promise<void> {
    if (!canLoadMore.value || loadingMore.value || loading.value) return
    const ticket = generation
    loadingMore.value = true
    page.value += 1
    try {
      const result = await fetchStreamAccounts(page.value, STREAM_ACCOUNT_PAGE_SIZE)
      if (ticket !== generation) return
      const fresh = unseenAccounts(accounts.value, result.list)
      if (fresh.length === 0) {
        // A page with nothing new (empty, or one already shown) ends the paging whatever the total
        // claims; otherwise every scroll would ask for one more page that never comes.
        total.value = accounts.value.length
        return
      }
      accounts.value = [...accounts.value, ...fresh]
      total.value = result.total
    } catch (error) {
      if (ticket !== generation) return
      console.warn('[useAccountList] Failed to load the next page:', describeError(error))
      page.value -= 1
    } finally {
      if (ticket === generation) loadingMore.value = false
    }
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

  return { accounts, page, total, loading, loadingMore, selectedIds, selectedAccounts, canLoadMore, reload, loadMore, toggleSelection, clearSelection }
}
