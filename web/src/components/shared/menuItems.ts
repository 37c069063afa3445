/** Entries of the side rail's menu; the layout maps each key to a route. */
export interface MenuItem {
  key: string
  label: string
  /** Name of an icon of the UI kit's icon set. */
  icon: string
}

export function desktopMenuItems(): MenuItem[] {
  return [
    { key: 'home', label: '首页', icon: 'home-o' },
    { key: 'live', label: '推流状态', icon: 'play-circle-o' },
    { key: 'earnings', label: '收益统计', icon: 'chart-trending-o' },
    { key: 'earnings-withdraw', label: '收益提现', icon: 'balance-o' },
    { key: 'service', label: '在线客服', icon: 'service-o' },
    { key: 'stream-account', label: '推流账号', icon: 'user-o' },
    { key: 'profile', label: '个人中心', icon: 'manager-o' },
  ]
}
