/**
 * The home dashboard as a content view sees it: the layout hands `dashboard` and `loading` over as
 * properties and provides them (with `loadHomeDashboard`) by key; a property wins, the provided
 * value stands in when the property is absent.
 */
import { computed, inject, unref, type Ref } from 'vue'
import type { DashboardFrame } from '@/api/mock'
import type { LoadHomeDashboardOptions } from './useHomeDashboard'

type Provided<T> = T | Ref<T> | undefined

export interface ContentDashboardProps {
  dashboard?: DashboardFrame | null
  loading?: boolean
}

export function useContentDashboard(props: ContentDashboardProps) {
  const injectedDashboard = inject<Provided<DashboardFrame | null>>('dashboard', undefined)
  const injectedLoading = inject<Provided<boolean>>('dashboardLoading', undefined)
  const injectedLoad = inject<((options?: LoadHomeDashboardOptions) => Promise<void>) | undefined>('loadHomeDashboard', undefined)

  const dashboard = computed(() => (props.dashboard !== undefined ? props.dashboard : (unref(injectedDashboard) ?? null)))
  const dashboardLoading = computed(() => (props.loading !== undefined ? props.loading : (unref(injectedLoading) ?? false)))

  /** Starts loading the dashboard without waiting; its own failures are handled where it lives. */
  function startDashboardLoad(): void {
    if (!injectedLoad) return
    void injectedLoad().catch((error: unknown) => {
      console.warn('[ContentDashboard] Dashboard load failed:', error instanceof Error ? error.message : 'unknown error')
    })
  }

  return { dashboard, dashboardLoading, startDashboardLoad }
}
