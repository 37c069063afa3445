/**
 * The route table (hash history) and the clean-up hook that runs after navigation. The child
 * records give URL matching and route names; the layout picks and draws the views itself.
 */
import { defineComponent } from 'vue'
import { createRouter, createWebHashHistory, type Router, type RouteLocationNormalized, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import DesktopLayout from '@/layout/DesktopLayout.vue'
import { closeStaleStoreWebviews } from '@/components/embed/closeStaleStoreWebviews'

// The three records without a page module of their own share this marker, which never renders.
const RouteMarker = defineComponent({ name: 'RouteMarker', render: () => null })

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: DesktopLayout,
    children: [
      { path: '', name: 'home', component: () => import('./pages/HomePage') },
      { path: 'script', name: 'script', component: () => import('./pages/ScriptPage') },
      { path: 'earnings', name: 'earnings', component: () => import('./pages/EarningsPage') },
      { path: 'earnings/records', name: 'earnings-records', component: RouteMarker },
      { path: 'earnings/withdraw', name: 'earnings-withdraw', component: RouteMarker },
      { path: 'earnings/withdraw-records', name: 'earnings-withdraw-records', component: RouteMarker },
      { path: 'accounts', name: 'accounts', component: () => import('./pages/AccountsPage') },
      { path: 'service', name: 'service', component: () => import('./pages/CustomerServicePage') },
      { path: 'overview', name: 'overview', component: () => import('./pages/SystemOverviewPage') },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]

/** Closes stale store web views for every route but home. */
export function cleanUpAfterNavigation(to: Pick<RouteLocationNormalized, 'name'>): void {
  if (to.name === 'home') return
  closeStaleStoreWebviews().catch((error: unknown) => {
    console.warn('[Router] Store web-view clean-up failed:', error instanceof Error ? error.message : String(error))
  })
}

/** Registers the after-navigation clean-up, and applies it once to the initial route when the router is ready. */
export function installNavigationCleanup(router: Router): void {
  router.afterEach((to) => cleanUpAfterNavigation(to))
  router
    .isReady()
    .then(() => cleanUpAfterNavigation(router.currentRoute.value))
    .catch(() => {
      // a failed initial navigation has nothing to clean up
    })
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()): Router {
  return createRouter({ history, routes })
}
