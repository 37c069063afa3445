/** The content view that the layout shows for each route name. */
import type { Component } from 'vue'
import HomeContent from '@/views/home/HomeContent.vue'
import OverviewContent from '@/views/overview/OverviewContent.vue'
import PlaceholderContent from '@/views/placeholder/PlaceholderContent.vue'

export const CONTENT_VIEWS: Readonly<Record<string, Component>> = Object.freeze({
  home: HomeContent,
  script: PlaceholderContent,
  earnings: PlaceholderContent,
  'earnings-records': PlaceholderContent,
  'earnings-withdraw': PlaceholderContent,
  'earnings-withdraw-records': PlaceholderContent,
  accounts: PlaceholderContent,
  service: PlaceholderContent,
  overview: OverviewContent,
})

/** The name under which a route's view is shown and kept; an unknown name stands for home. */
export function contentViewName(routeName: unknown): string {
  return typeof routeName === 'string' && Object.prototype.hasOwnProperty.call(CONTENT_VIEWS, routeName) ? routeName : 'home'
}
