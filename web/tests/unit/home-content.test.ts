import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, onMounted, ref, shallowRef, type Ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createDashboardFrame, type DashboardFrame } from '@/api/mock'
import type { HomeOverview } from '@/composables/useHomeDashboard'
import HomeContent from '@/views/home/HomeContent.vue'
import { MAX_HOME_TABS, TAB_LIMIT_NOTICE_QUIET_MS, TAB_LIMIT_TOAST, useHomeTabs } from '@/composables/useHomeTabs'
import { INSTANT_TOAST_ID } from '@/utils/instantToast'
import { LOGIN_CHANGED_EVENT } from '@/services/pageEvents'
import { emitShellEvent, geometry, patchRequests, resetFakeShell, shell, stubGeometry } from './fakeShell'

vi.mock('@/platform/bridge', async () => (await import('./fakeShell')).fakeBridge)

const HOME = 'https://www.velora.com/'

/** Stand-in page host: records what it was given and how often it was created. */
const hostMounts: Array<Record<string, unknown>> = []
const EmbedStub = defineComponent({
  name: 'VlOfficialEmbed',
  props: ['url', 'title', 'frameHeight', 'frameRadius', 'desktopHomeFallback'],
  emits: ['navigate'],
  setup(props) {
    onMounted(() => hostMounts.push({ ...props }))
    return () => h('div', { class: 'embed-stub', 'data-url': props.url })
  },
})

interface Context {
  dashboard: Ref<DashboardFrame | null>
  overview: Ref<HomeOverview | null>
  loading: Ref<boolean>
  isLoggedIn: Ref<boolean>
}

let wrapper: VueWrapper | null = null

function frame(fields: Partial<DashboardFrame> = {}): DashboardFrame {
  return { ...createDashboardFrame(), ...fields }
}

/** Mounts the view with the layout's context provided by key, as the layout does. */
function mountHome(initial: Partial<{ [K in keyof Context]: Context[K]['value'] }> = {}, stubHost = true) {
  const context: Context = {
    dashboard: shallowRef(initial.dashboard === undefined ? frame() : initial.dashboard),
    overview: shallowRef(initial.overview ?? null),
    loading: ref(initial.loading ?? false),
    isLoggedIn: ref(initial.isLoggedIn ?? true),
  }
  wrapper = mount(HomeContent, {
    attachTo: document.body,
    global: {
      provide: {
        dashboard: context.dashboard,
        overview: context.overview,
        dashboardLoading: context.loading,
        isLoggedIn: context.isLoggedIn,
        loadHomeDashboard: vi.fn(),
      },
      stubs: stubHost ? { VlOfficialEmbed: EmbedStub } : {},
    },
  })
  return { view: wrapper, context }
}

const tabTitles = (view: VueWrapper) => view.findAll('.desktop-home__tab-title').map((tab) => tab.text())
const hostUrl = (view: VueWrapper) => view.find('.embed-stub').attributes('data-url')

async function navigate(view: VueWrapper, target: unknown): Promise<void> {
  view.findComponent(EmbedStub).vm.$emit('navigate', target)
  await view.vm.$nextTick()
}

beforeEach(() => {
  hostMounts.length = 0
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('HomeContent states', () => {
  it('while loading shows only the loading state', () => {
    const { view } = mountHome({ loading: true })
    expect(view.find('.desktop-home__loading').text()).toBe('正在加载维洛商家直播助手...')
    expect(view.find('.desktop-home__main').exists()).toBe(false)
    expect(view.find('.embed-stub').exists()).toBe(false)
  })

  it('after a failed load shows the failure state whose button asks for a refresh', async () => {
    const { view, context } = mountHome({ dashboard: null })
    expect(view.find('.desktop-home__empty').text()).toContain('首页加载失败')
    await view.find('.desktop-home__empty button').trigger('click')
    expect(view.emitted('refresh')).toHaveLength(1)

    // a later successful reload builds a new home tab
    context.loading.value = true
    await view.vm.$nextTick()
    context.dashboard.value = frame()
    context.loading.value = false
    await view.vm.$nextTick()
    expect(hostUrl(view)).toBe(HOME)
  })

  it.each([
    ['the desktop URL first', { desktopEmbedUrl: 'https://www.velora.com/d', embedUrl: 'https://m.velora.com/' }, 'https://www.velora.com/d'],
    ['embedUrl without a desktop URL', { desktopEmbedUrl: '', embedUrl: 'https://m.velora.com/' }, 'https://m.velora.com/'],
    ['neither', { desktopEmbedUrl: '', embedUrl: '' }, undefined],
  ])('home tab: %s', (_name, fields, url) => {
    const { view } = mountHome({ dashboard: frame(fields) })
    expect(view.find('.desktop-home__workspace').exists()).toBe(true)
    expect(view.find('.desktop-home__tabs').exists()).toBe(false)
    if (url === undefined) {
      expect(view.find('.embed-stub').exists()).toBe(false)
      return
    }
    expect(hostMounts).toEqual([
      { url, title: '维洛官方页面', frameHeight: '100%', frameRadius: '30px', desktopHomeFallback: true },
    ])
  })

  it('the home tab takes the frame title', () => {
    mountHome({ dashboard: frame({ embedTitle: '维洛商城' }) })
    expect(hostMounts[0].title).toBe('维洛商城')
  })

  it.each([
    ['no overview (not loaded, or its load failed)', null, ['--', '--', '--']],
    ['a full overview', { today_earnings: 12.5, streaming_status_text: ' 推流中 ', account_status_text: '已冻结' }, ['￥12.50', '推流中', '已冻结']],
    ['empty status texts', { today_earnings: '3', streaming_status_text: '', account_status_text: null }, ['￥3.00', '正常', '正常']],
    ['an amount that is no number', { today_earnings: 'abc' }, ['--', '正常', '正常']],
  ])('summary cards with %s', (_name, overview, values) => {
    const { view } = mountHome({ overview: overview as HomeOverview | null })
    const cards = view.findAll('.desktop-home__summary-card')
    expect(cards.map((card) => card.attributes('data-key'))).toEqual(['today-earnings', 'stream-status', 'account-status'])
    expect(cards.map((card) => card.find('.desktop-home__summary-label').text())).toEqual(['今日收益', '推流状态', '账号状态'])
    expect(cards.map((card) => card.find('.desktop-home__summary-value').text())).toEqual(values)
    expect(view.find('.desktop-home__unbound-tip').exists()).toBe(false)
  })

  it('a member who is not signed in sees the bar instead of the cards; the bar asks for the profile', async () => {
    const { view } = mountHome({ isLoggedIn: false })
    expect(view.find('.desktop-home__summary-grid').exists()).toBe(false)
    const bar = view.find('.desktop-home__unbound-tip')
    expect(bar.text()).toBe('您未登录')
    await bar.trigger('click')
    expect(view.emitted('select-action')).toEqual([['profile']])
  })

  it('the header shows the product and its refresh button emits refresh', async () => {
    const { view } = mountHome()
    expect(view.find('.desktop-home__hero h1').text()).toBe('维洛商家直播助手')
    expect(view.find('.desktop-home__tag').text()).toBe('首页')
    await view.find('button.desktop-home__refresh[aria-label="刷新"]').trigger('click')
    expect(view.emitted('refresh')).toHaveLength(1)
  })

  it('values given as properties win over the provided ones', () => {
    wrapper = mount(HomeContent, {
      props: { dashboard: frame({ desktopEmbedUrl: 'https://www.velora.com/p' }), overview: null, loading: false, isLoggedIn: false },
      global: {
        provide: { dashboard: ref(frame()), dashboardLoading: ref(true), isLoggedIn: ref(true), overview: ref(null) },
        stubs: { VlOfficialEmbed: EmbedStub },
      },
    })
    expect(hostUrl(wrapper)).toBe('https://www.velora.com/p')
    expect(wrapper.find('.desktop-home__unbound-tip').exists()).toBe(true)
  })
})

describe('HomeContent tabs', () => {
  it('two requests for the same page open two tabs, the second active', async () => {
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/item/1')
    await navigate(view, { url: 'https://www.velora.com/item/1' })
    expect(tabTitles(view)).toEqual(['维洛官方页面', '新页面', '新页面'])
    expect(view.findAll('.desktop-home__tab')[2].classes()).toContain('desktop-home__tab--active')
    expect(hostUrl(view)).toBe('https://www.velora.com/item/1')
    expect(hostMounts.map((host) => host.desktopHomeFallback)).toEqual([true, false, false])
    expect(console.log).toHaveBeenCalledWith('[HomeContent][app-tab] creating desktop tab:', 'https://www.velora.com/item/1')
  })

  it.each([['an empty text', ''], ['a record without url', {}], ['nothing', undefined]])(
    'a request with %s opens nothing',
    async (_name, target) => {
      const { view } = mountHome()
      await navigate(view, target)
      expect(view.find('.desktop-home__tabs').exists()).toBe(false)
      expect(console.warn).toHaveBeenCalledWith('[HomeContent][app-tab] openTab ignored empty url', target)
    },
  )

  it('the × mark of an inactive tab closes it without selecting it', async () => {
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await navigate(view, 'https://www.velora.com/b')
    const mountsBefore = hostMounts.length
    await view.findAll('.desktop-home__tab')[1].find('.desktop-home__tab-close').trigger('click')
    expect(view.findAll('.desktop-home__tab')).toHaveLength(2)
    expect(hostUrl(view)).toBe('https://www.velora.com/b')
    expect(hostMounts).toHaveLength(mountsBefore)
  })

  it('the × mark of the active tab hands over to the tab before it', async () => {
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await navigate(view, 'https://www.velora.com/b')
    await view.findAll('.desktop-home__tab')[2].find('.desktop-home__tab-close').trigger('click')
    expect(hostUrl(view)).toBe('https://www.velora.com/a')
  })

  it('with one tab left there is no strip, so nothing can be closed', async () => {
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await view.findAll('.desktop-home__tab-close')[0].trigger('click')
    expect(view.find('.desktop-home__tabs').exists()).toBe(false)
    expect(hostUrl(view)).toBe('https://www.velora.com/a')
  })

  it('selecting a tab shows its page in a new host', async () => {
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await view.findAll('.desktop-home__tab')[0].trigger('click')
    expect(hostUrl(view)).toBe(HOME)
    expect(hostMounts.map((host) => host.url)).toEqual([HOME, 'https://www.velora.com/a', HOME])
  })

  it('a refresh keeps the tabs and recreates the host of the active tab', async () => {
    const { view, context } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await navigate(view, 'https://www.velora.com/b')
    await view.findAll('.desktop-home__tab')[1].trigger('click')
    const before = hostMounts.length

    context.loading.value = true
    await view.vm.$nextTick()
    expect(view.find('.embed-stub').exists()).toBe(false)
    context.dashboard.value = frame() // a new record with the same home URL
    context.loading.value = false
    await view.vm.$nextTick()

    expect(tabTitles(view)).toEqual(['维洛官方页面', '新页面', '新页面'])
    expect(hostUrl(view)).toBe('https://www.velora.com/a')
    expect(hostMounts.length).toBe(before + 1)
  })

  it('a new home URL drops every tab for one new home tab', async () => {
    const { view, context } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    context.dashboard.value = frame({ desktopEmbedUrl: 'https://www.velora.com/new' })
    await view.vm.$nextTick()
    expect(view.find('.desktop-home__tabs').exists()).toBe(false)
    expect(hostUrl(view)).toBe('https://www.velora.com/new')
  })
  // The tabs a member opened never pass to whoever comes next, signed in or signed out.
  it.each([
    { change: 'a sign-out', token: '' },
    { change: 'a sign-in of another member', token: 'next-member' },
  ])('$change brings home back to its own tab alone', async ({ token }) => {
    localStorage.setItem('token', 'last-member')
    const { view } = mountHome()
    await navigate(view, 'https://www.velora.com/a')
    await navigate(view, 'https://www.velora.com/b')
    if (token) localStorage.setItem('token', token)
    else localStorage.removeItem('token')
    window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
    await view.vm.$nextTick()
    expect(view.find('.desktop-home__tabs').exists()).toBe(false)
    expect(hostUrl(view)).toBe(HOME)
    localStorage.clear()
  })

  it('a tab that opens or is chosen is scrolled into view within the strip', async () => {
    const scrolled: Element[] = []
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this)
    })
    const { view } = mountHome()
    const tabAt = (index: number) => view.findAll('.desktop-home__tab')[index].element
    for (let i = 1; i <= 11; i += 1) await navigate(view, `https://www.velora.com/${i}`)
    await view.vm.$nextTick()
    expect(scrolled[scrolled.length - 1]).toBe(tabAt(11))
    await view.findAll('.desktop-home__tab')[0].trigger('click')
    await view.vm.$nextTick()
    expect(scrolled[scrolled.length - 1]).toBe(tabAt(0))
  })
})

describe('useHomeTabs', () => {
  /** A model with the home tab (id 1) and two opened tabs (ids 2 and 3). */
  function threeTabs() {
    const model = useHomeTabs()
    model.resetHomeTab(HOME, '')
    model.openTab('https://velora.link/a')
    model.openTab('https://velora.link/b')
    return model
  }

  // active tab, closed tab → remaining ids, active id
  it.each([
    ['the active third tab', 3, 3, [1, 2], 2],
    ['the active first tab', 1, 1, [2, 3], 2],
    ['the active middle tab', 2, 2, [1, 3], 1],
    ['an inactive tab', 3, 1, [2, 3], 3],
    ['an unknown id', 2, 99, [1, 2, 3], 2],
  ])('closing %s', (_name, active, closed, remaining, activeAfter) => {
    const model = threeTabs()
    model.selectTab(active)
    model.closeTab(closed)
    expect(model.tabs.value.map((tab) => tab.id)).toEqual(remaining)
    expect(model.activeTab.value?.id).toBe(activeAfter)
  })

  it('the last tab stays; ids count on and are never reused', () => {
    const model = threeTabs()
    model.closeTab(1)
    model.closeTab(2)
    model.closeTab(3)
    expect(model.tabs.value.map((tab) => tab.id)).toEqual([3])
    model.openTab('https://velora.link/c')
    expect(model.tabs.value.map((tab) => [tab.id, tab.title, tab.isHome])).toEqual([
      [3, '新页面', false],
      [4, '新页面', false],
    ])
    model.resetHomeTab(HOME, 'x')
    expect(model.tabs.value.map((tab) => [tab.id, tab.title, tab.isHome])).toEqual([[5, 'x', true]])
  })

  it('past the tab limit a request opens nothing, replaces nothing and tells the member', () => {
    const model = useHomeTabs()
    model.resetHomeTab(HOME, '')
    for (let n = 1; n < MAX_HOME_TABS; n += 1) model.openTab(`https://velora.link/${n}`)
    expect(model.tabs.value).toHaveLength(MAX_HOME_TABS)
    const before = model.tabs.value.map((tab) => [tab.id, tab.url])
    model.selectTab(2)
    document.getElementById(INSTANT_TOAST_ID)?.remove()

    model.openTab('https://velora.link/one-too-many')

    expect(model.tabs.value.map((tab) => [tab.id, tab.url])).toEqual(before)
    expect(model.activeTab.value?.id).toBe(2)
    expect(document.getElementById(INSTANT_TOAST_ID)?.textContent).toBe(TAB_LIMIT_TOAST)
    // Room again after a close: the next request opens a tab.
    model.closeTab(3)
    model.openTab('https://velora.link/again')
    expect(model.tabs.value).toHaveLength(MAX_HOME_TABS)
    expect(model.activeTab.value?.url).toBe('https://velora.link/again')
  })

  it('a page at the limit that keeps asking is told once, and again only after a pause', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] })
    try {
      const model = useHomeTabs()
      model.resetHomeTab(HOME, '')
      for (let n = 1; n < MAX_HOME_TABS; n += 1) model.openTab(`https://velora.link/${n}`)
      /** Whether a notice showed since the last look (taken away after each look). */
      const noticeShown = () => {
        const toast = document.getElementById(INSTANT_TOAST_ID)
        toast?.remove()
        return toast?.textContent === TAB_LIMIT_TOAST
      }
      noticeShown()
      const refusalLines = () =>
        vi.mocked(console.warn).mock.calls.filter(([line]) => String(line).includes('tab limit reached'))

      const shown: boolean[] = []
      for (let n = 0; n < 300; n += 1) {
        model.openTab(`https://velora.link/more-${n}`)
        shown.push(noticeShown())
        vi.advanceTimersByTime(20)
      }
      expect(shown.indexOf(true)).toBe(0)
      expect(shown.filter(Boolean)).toHaveLength(1)
      expect(refusalLines()).toHaveLength(1)

      vi.advanceTimersByTime(TAB_LIMIT_NOTICE_QUIET_MS)
      model.openTab('https://velora.link/after-a-pause')
      expect(noticeShown()).toBe(true)
      expect(refusalLines()).toHaveLength(2)
      expect(refusalLines()[1][1]).toMatchObject({ refused: 300, url: 'https://velora.link/after-a-pause' })
      expect(model.tabs.value).toHaveLength(MAX_HOME_TABS)
    } finally {
      vi.useRealTimers()
    }
  })

  it('no home URL leaves no tab and none active', () => {
    const model = threeTabs()
    model.resetHomeTab('', 'x')
    expect(model.tabs.value).toEqual([])
    expect(model.activeTab.value).toBeNull()
  })
})

describe('HomeContent with the real page host in the shell', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] })
    resetFakeShell()
    geometry.surface = { left: 340, top: 260, width: 900, height: 520 }
    stubGeometry()
  })
  afterEach(() => vi.useRealTimers())

  const frames = async () => {
    for (let i = 0; i < 3; i += 1) await vi.advanceTimersByTimeAsync(16)
  }

  it('two app-tab events open two tabs, each shown in a new native view while the old one is closed', async () => {
    const { view } = mountHome({}, false)
    await frames()
    const home = shell.created[0]
    expect(home.options?.url).toBe(HOME)
    expect(home.label).toMatch(/^vl-official-desktop-/)

    emitShellEvent('vl-webview-open-in-app-tab', { url: 'https://velora.link/x' })
    await frames()
    emitShellEvent('vl-webview-open-in-app-tab', 'https://velora.link/x')
    await frames()

    expect(tabTitles(view)).toEqual(['维洛官方页面', '新页面', '新页面'])
    expect(shell.created.map((created) => created.options?.url)).toEqual([HOME, 'https://velora.link/x', 'https://velora.link/x'])
    // only the newest view is left on the native side, and only it gets patch requests
    expect(shell.existing.map((existing) => existing.label)).toEqual([shell.created[2].label])
    const patchesBefore = patchRequests().length
    window.dispatchEvent(new Event('focus'))
    await frames()
    expect(patchRequests().slice(patchesBefore)).toEqual([shell.created[2].label])
  })
  // Home is kept alive while the member signs in or out on 个人中心: the dashboard reloads and
  // home goes back to its own tab while it is away, so its page host is made where nothing can be
  // placed. It starts when home is shown again, with the page and no creation failure.
  it.each([
    { change: 'a sign-out', token: '' },
    { change: 'a sign-in', token: 'next-member' },
  ])('after $change away from home, the first visit shows the store page', async ({ token }) => {
    localStorage.setItem('token', 'last-member')
    const context: Context = { dashboard: shallowRef(frame()), overview: shallowRef(null), loading: ref(false), isLoggedIn: ref(true) }
    const onHome = ref(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [onHome.value ? h(HomeContent, { key: 'home' }) : h('p', { key: 'other' })]),
    })
    wrapper = mount(Host, {
      attachTo: document.body,
      global: { provide: { dashboard: context.dashboard, overview: context.overview, dashboardLoading: context.loading, isLoggedIn: context.isLoggedIn, loadHomeDashboard: vi.fn() } },
    })
    await frames()
    expect(shell.created).toHaveLength(1)

    onHome.value = false
    await frames()
    expect(shell.existing).toEqual([])
    if (token) localStorage.setItem('token', token)
    else localStorage.removeItem('token')
    // The layout reloads the dashboard first, then home resets its tabs.
    context.loading.value = true
    window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
    await frames()
    context.dashboard.value = frame()
    context.loading.value = false
    await frames()
    expect(shell.created).toHaveLength(1) // nothing is made while home is away

    onHome.value = true
    await frames()
    expect(shell.created).toHaveLength(2)
    const view = shell.created[1]
    expect(view.options).toMatchObject({ url: HOME, x: 340, y: 260, width: 900, height: 520 })
    expect(shell.existing.map((existing) => existing.label)).toEqual([view.label])
    expect(document.body.textContent).not.toContain('原生 Webview')
    localStorage.clear()
  })
})
