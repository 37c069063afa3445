/** How route names map to the rail's menu keys, and which path each menu or view action opens. */

/** Route name → key of the rail's active menu entry. */
export const ROUTE_MENU_KEYS: Readonly<Record<string, string>> = Object.freeze({
  home: 'home',
  script: 'live',
  earnings: 'earnings',
  'earnings-records': 'earnings',
  'earnings-withdraw': 'earnings-withdraw',
  'earnings-withdraw-records': 'earnings-withdraw',
  accounts: 'stream-account',
  service: 'service',
  overview: 'profile',
})

/** Key of a "select-action" event → path opened. */
export const SELECT_ACTION_ROUTES: Readonly<Record<string, string>> = Object.freeze({
  home: '/',
  live: '/script',
  earnings: '/earnings',
  'earnings-withdraw': '/earnings/withdraw',
  'stream-account': '/accounts',
  card: '/accounts',
  settings: '/overview',
  service: '/service',
  profile: '/overview',
})

function own(table: Readonly<Record<string, string>>, key: unknown): string | undefined {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined
}

/** The active menu key for a route name; any other name gives "home". */
export function menuKeyForRoute(name: unknown): string {
  return own(ROUTE_MENU_KEYS, name) ?? 'home'
}

/** The path a select action opens, or undefined for a key that is not in the table. */
export function selectActionPath(key: unknown): string | undefined {
  return own(SELECT_ACTION_ROUTES, key)
}
