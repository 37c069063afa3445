/**
 * A records page as the layout shows it: the dashboard it waits for, its paged records, the one
 * state it shows (loading, error, or the view) and the start that loads both. Its records follow
 * the signed-in member. A first load that failed shows the error state with "重新加载", never an
 * empty list the service did not send. Signed out nothing is asked for and the page shows its
 * sign-in state.
 */
import { computed } from 'vue'
import { readStoredToken } from '@/api/storage'
import { useContentDashboard, type ContentDashboardProps } from './useContentDashboard'
import { useMemberScope } from './useMemberScope'
import { usePagedRecords, type PagedRecordsOptions } from './usePagedRecords'
import { useSignedIn } from './useSignedIn'

export type RecordsViewState = 'signed-out' | 'loading' | 'error' | 'view'

export function useRecordsPage<F extends object, R>(props: ContentDashboardProps, options: PagedRecordsOptions<F, R>) {
  const { dashboard, dashboardLoading, startDashboardLoad } = useContentDashboard(props)
  const paged = usePagedRecords<F, R>(options)
  const signedIn = useSignedIn()

  const viewState = computed<RecordsViewState>(() => {
    if (!signedIn.value) return 'signed-out'
    if (dashboardLoading.value || (paged.loading.value && paged.records.value.length === 0)) return 'loading'
    if (!dashboard.value) return 'error'
    // Nothing received for this member (a failed first load, or none since a sign-out).
    if (!paged.received.value) return 'error'
    return 'view'
  })

  function start(): void {
    if (!readStoredToken()) return
    startDashboardLoad()
    void paged.start()
  }

  useMemberScope({ clear: paged.clear, reload: () => void paged.start() })

  return { paged, viewState, start }
}
