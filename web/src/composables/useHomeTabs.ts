/**
 * The tab model of the home view: the home tab made from the dashboard frame, and one tab per
 * new-tab request of a marketplace page, up to MAX_HOME_TABS. Ids come from a counter of the
 * owner, never reused.
 */
import { computed, ref } from 'vue'
import { showInstantToast } from '@/utils/instantToast'

export const HOME_TAB_DEFAULT_TITLE = '维洛官方页面'
export const REQUESTED_TAB_TITLE = '新页面'
/**
 * Tabs home holds at most, the home tab included. Every tab a page asks for is a request of the
 * page, and a page can ask again and again: past the bound a request opens nothing and replaces
 * nothing, and the member is told why.
 */
export const MAX_HOME_TABS = 20
export const TAB_LIMIT_TOAST = `最多同时打开 ${MAX_HOME_TABS} 个页面，请先关闭不用的标签页`
/**
 * A page at the bound may keep asking, thousands of times a second: the member is told once, and
 * again only after the requests have paused this long. The console gets one line per notice, with
 * the number of requests refused since the last one.
 */
export const TAB_LIMIT_NOTICE_QUIET_MS = 3000

export interface HomeTab {
  id: number
  title: string
  url: string
  isHome: boolean
}

export function useHomeTabs() {
  const tabs = ref<HomeTab[]>([])
  const activeTabId = ref<number | null>(null)
  let lastId = 0
  let lastRefusalAt: number | null = null
  let refusedSinceNotice = 0

  const activeTab = computed<HomeTab | null>(
    () => tabs.value.find((tab) => tab.id === activeTabId.value) ?? tabs.value[0] ?? null,
  )

  function nextId(): number {
    lastId += 1
    return lastId
  }

  /** Replaces every tab by one home tab for the URL, or by nothing when there is no URL. */
  function resetHomeTab(url: string, title: string): void {
    if (!url) {
      tabs.value = []
      activeTabId.value = null
      return
    }
    const tab: HomeTab = { id: nextId(), title: title || HOME_TAB_DEFAULT_TITLE, url, isHome: true }
    tabs.value = [tab]
    activeTabId.value = tab.id
  }

  function refuseOverLimit(url: string): void {
    const now = Date.now()
    const quiet = lastRefusalAt === null || now - lastRefusalAt >= TAB_LIMIT_NOTICE_QUIET_MS
    lastRefusalAt = now
    refusedSinceNotice += 1
    if (!quiet) return
    console.warn('[HomeContent][app-tab] openTab refused: tab limit reached', {
      limit: MAX_HOME_TABS,
      url,
      refused: refusedSinceNotice,
    })
    refusedSinceNotice = 0
    showInstantToast(TAB_LIMIT_TOAST)
  }

  /** Opens a requested page (a URL text or a record with `url`) in a new, active tab. */
  function openTab(target: unknown): void {
    const raw = typeof target === 'string' ? target : (target as { url?: unknown } | null | undefined)?.url
    const url = typeof raw === 'string' ? raw.trim() : ''
    if (!url) {
      console.warn('[HomeContent][app-tab] openTab ignored empty url', target)
      return
    }
    if (tabs.value.length >= MAX_HOME_TABS) {
      refuseOverLimit(url)
      return
    }
    console.log('[HomeContent][app-tab] creating desktop tab:', url)
    const tab: HomeTab = { id: nextId(), title: REQUESTED_TAB_TITLE, url, isHome: false }
    tabs.value = [...tabs.value, tab]
    activeTabId.value = tab.id
    console.log('[HomeContent][app-tab] active tab created:', { id: tab.id, url, tabCount: tabs.value.length })
  }

  function selectTab(id: number): void {
    if (tabs.value.some((tab) => tab.id === id)) activeTabId.value = id
  }

  /** Closes a tab unless it is the last one; a closed active tab hands over to its left neighbour. */
  function closeTab(id: number): void {
    const index = tabs.value.findIndex((tab) => tab.id === id)
    if (index < 0 || tabs.value.length <= 1) return
    const wasActive = activeTab.value?.id === id
    const remaining = tabs.value.filter((tab) => tab.id !== id)
    tabs.value = remaining
    if (wasActive) activeTabId.value = (remaining[index - 1] ?? remaining[0]).id
  }

  return { tabs, activeTabId, activeTab, resetHomeTab, openTab, selectTab, closeTab }
}
