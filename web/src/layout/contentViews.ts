/** The content view that the layout shows for each route name. */
import type { Component } from 'vue'
import HomeContent from '@/views/home/HomeContent.vue'
import OverviewContent from '@/views/overview/OverviewContent.vue'
import ScriptContent from '@/views/script/ScriptContent.vue'
import EarningsContent from '@/views/earnings/EarningsContent.vue'
import EarningsRecordsPage from '@/views/earnings/EarningsRecordsPage.vue'
import WithdrawalPage from '@/views/withdrawal/WithdrawalPage.vue'
import WithdrawalRecordsPage from '@/views/withdrawal-records/WithdrawalRecordsPage.vue'
import AccountsContent from '@/views/accounts/AccountsContent.vue'
import ServiceContent from '@/views/service/ServiceContent.vue'

export const CONTENT_VIEWS: Readonly<Record<string, Component>> = Object.freeze({
  home: HomeContent,
  script: ScriptContent,
  earnings: EarningsContent,
  'earnings-records': EarningsRecordsPage,
  'earnings-withdraw': WithdrawalPage,
  'earnings-withdraw-records': WithdrawalRecordsPage,
  accounts: AccountsContent,
  service: ServiceContent,
  overview: OverviewContent,
})

/** The name under which a route's view is shown and kept; an unknown name stands for home. */
export function contentViewName(routeName: unknown): string {
  return typeof routeName === 'string' && Object.prototype.hasOwnProperty.call(CONTENT_VIEWS, routeName) ? routeName : 'home'
}
