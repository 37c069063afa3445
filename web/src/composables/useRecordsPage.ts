/**
 * A records page as the layout shows it: the dashboard it waits for, its paged records, the one
 * state it shows (loading, error, or the view) and the start that loads both.
 */
import { computed } from 'vue'
import { useContentDashboard, type ContentDashboardProps } from './useContentDashboard'
import { usePagedRecords, type PagedRecordsOptions } from './usePagedRecords'

export type RecordsViewState = 'loading' | 'error' | 'view'

export function useRecordsPage<F extends object, R>(props: ContentDashboardProps, options: PagedRecordsOptions<F, R>) {
  const { dashboard, dashboardLoading, startDashboardLoad } = useContentDashboard(props)
  const paged = usePagedRecords<F, R>(options)

  const viewState = computed<RecordsViewState>(() => {
    if (dashboardLoading.value || (paged.loading.value && paged.records.value.length === 0)) return 'loading'
    if (!dashboard.value) return 'error'
    return 'view'
  })

  function start(): void {
    startDashboardLoad()
    void paged.start()
  }

  return { paged, viewState, start }
}
