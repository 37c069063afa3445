import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { createMemoryHistory, RouterView } from 'vue-router'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast, showSuccessToast } from 'vant'
import { apiClient } from '@/api/client'
import { createDashboardFrame, DEFAULT_AVATAR_URL, fetchDashboardFrame } from '@/api/mock'
import { notifyLoginChanged, requestBindDialog } from '@/services/pageEvents'
import SystemOverviewBindPopup from '@/components/popups/SystemOverviewBindPopup.vue'
import SystemOverviewProfilePopup from '@/components/popups/SystemOverviewProfilePopup.vue'
import SystemOverviewSafeCodePopup from '@/components/popups/SystemOverviewSafeCodePopup.vue'
import { OWN_BACKDROP_CLASS } from '@/composables/useOwnBackdrop'
import DesktopPageRail from '@/components/shared/DesktopPageRail.vue'
import { installClientNotices } from '@/layout/clientNotices'
import { buildDisplayProfile } from '@/layout/displayProfile'
import { createAppRouter } from '@/router'
import { fetchCaptcha } from '@/services/captcha'
import type { StoredProfile } from '@/services/identity'
import OverviewContent from '@/views/overview/OverviewContent.vue'
import { resolveMediaUrl } from '@/services/identity'
import { useTransport, type FakeReply } from './helpers'
import { servePictures } from './pictures'

const home = vi.hoisted(() => ({ setups: 0, injected: {} as Record<string, unknown> }))

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showSuccessToast: vi.fn(),
  showFailToast: vi.fn(),
  showToast: vi.fn(),
  showLoadingToast: vi.fn(),
  closeToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
}))
vi.mock('@/services/captcha', () => ({ fetchCaptcha: vi.fn(async () => 'data:image/png;base64,C'), getCaptchaKey: vi.fn(() => 'cap-1') }))
vi.mock('@/api/mock', async (importOriginal) => {
  const original = await importOriginal<typeof import('@/api/mock')>()
  return { ...original, fetchDashboardFrame: vi.fn(async () => original.createDashboardFrame()) }
})
// The home view stands in with a plain component that records its creation and what it was given.
vi.mock('@/views/home/HomeContent.vue', async () => {
  const { defineComponent, h, inject } = await import('vue')
  return {
    default: defineComponent({
      name: 'HomeContent',
      props: { embedded: Boolean, dashboard: Object, overview: Object, loading: Boolean, isLoggedIn: Boolean },
      emits: ['select-action', 'refresh'],
      setup() {
        home.setups += 1
        for (const key of ['dashboard', 'dashboardLoading', 'loadHomeDashboard', 'isLoggedIn', 'overview']) home.injected[key] = inject(key)
        return () => h('div', { class: 'home-stub' })
      },
    }),
  }
})

const captcha = vi.mocked(fetchCaptcha)
const successToast = vi.mocked(showSuccessToast)
const frameRequests = vi.mocked(fetchDashboardFrame)

const PHONE = '13800138000'
type Answer = (path: string) => FakeReply | Promise<FakeReply> | undefined
let answer: Answer = () => undefined
let transport: ReturnType<typeof useTransport>

const requested = (path: string) => transport.seen.filter((config) => config.url === path).length

function signIn(user: Record<string, unknown> = {}) {
  localStorage.setItem('token', 'tok')
  localStorage.setItem('user', JSON.stringify({ phone: PHONE, nickname: '会员', invite_code: 'INV1', ...user }))
}

let wrapper: VueWrapper | null = null
let servedPictures: Awaited<ReturnType<typeof servePictures>> | null = null

async function mountLayout(path = '/') {
  const router = createAppRouter(createMemoryHistory())
  // As the boot does: the client's notices are answered from the start, not by the layout.
  installClientNotices(router)
  await router.push(path)
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  const rail = () => wrapper!.findComponent(DesktopPageRail)
  const bindPopup = () => wrapper!.findComponent(SystemOverviewBindPopup)
  return { router, rail, bindPopup, wrapper }
}

beforeEach(() => {
  localStorage.clear()
  vi.clearAllMocks()
  home.setups = 0
  home.injected = {}
  answer = () => undefined
  transport = useTransport(apiClient, async (config) => {
    const path = String(config.url)
    const custom = await answer(path)
    if (custom) return custom
    if (path === '/api/system/info') return { data: { code: 0, data: { system_name: '测试台', system_intro: '简介' } } }
    if (path === '/api/agent/subordinates') return { data: { code: 0, data: { list: [] } } }
    return { data: { code: 0, data: {} } }
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  servedPictures?.restore()
  servedPictures = null
})

describe('routes and the rail', () => {
  it.each([
    ['/', 'home'],
    ['/script', 'live'],
    ['/earnings', 'earnings'],
    ['/earnings/records', 'earnings'],
    ['/earnings/withdraw', 'earnings-withdraw'],
    ['/earnings/withdraw-records', 'earnings-withdraw'],
    ['/accounts', 'stream-account'],
    ['/service', 'service'],
    ['/overview', 'profile'],
    ['/no/such/page', 'home'],
  ])('%s marks the menu entry %s', async (path, key) => {
    const { rail, router } = await mountLayout(path)
    expect(rail().props('activeKey')).toBe(key)
    if (key === 'home') expect(router.currentRoute.value.fullPath).toBe('/')
  })

  it('going from earnings to its records, and from withdrawal to its records, keeps the entry', async () => {
    const { rail, router } = await mountLayout('/earnings')
    await router.push('/earnings/records')
    expect(rail().props('activeKey')).toBe('earnings')
    await router.push('/earnings/withdraw')
    await router.push('/earnings/withdraw-records')
    expect(rail().props('activeKey')).toBe('earnings-withdraw')
  })

  it('passes the system info to the rail; without it the rail shows "VL 工作台" and no subtitle', async () => {
    const first = await mountLayout()
    expect(first.rail().props()).toMatchObject({ systemName: '测试台', brandSubtitle: '简介', secondaryText: '未登录', profileDisabled: true })
    first.wrapper.unmount()

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    answer = (path) => (path === '/api/system/info' ? { status: 500, data: '' } : undefined)
    const second = await mountLayout()
    expect(second.rail().props()).toMatchObject({ systemName: 'VL 工作台', brandSubtitle: '' })
    expect(warn.mock.calls.some((call) => String(call[0]).includes('获取系统信息失败:'))).toBe(true)
    warn.mockRestore()
  })

  it.each([
    ['home', '/'],
    ['live', '/script'],
    ['earnings', '/earnings'],
    ['earnings-withdraw', '/earnings/withdraw'],
    ['stream-account', '/accounts'],
    ['card', '/accounts'],
    ['settings', '/overview'],
    ['service', '/service'],
    ['not-a-key', '/script'],
  ])('the select action %s opens %s', async (key, path) => {
    const { rail, router } = await mountLayout('/script')
    rail().vm.$emit('select-action', key)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(path)
  })

  it('"个人中心" while not bound opens the personal centre with the sign-in popup, once', async () => {
    const { rail, router, bindPopup } = await mountLayout('/script')
    rail().vm.$emit('select-action', 'profile')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('overview')
    expect(bindPopup().props('modelValue')).toBe(true)
    expect(captcha).toHaveBeenCalledTimes(1)
  })

  it('"个人中心" while bound only opens the personal centre; the profile card does the same', async () => {
    signIn()
    const { rail, router, bindPopup } = await mountLayout('/script')
    expect(rail().props()).toMatchObject({ nickname: '会员', secondaryText: '138****8000', inviteCode: 'INV1', profileDisabled: false })
    rail().vm.$emit('select-action', 'profile')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('overview')
    expect(bindPopup().props('modelValue')).toBe(false)

    await router.push('/')
    rail().vm.$emit('profile-click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('overview')
  })

  it('views are created on their first visit and kept afterwards', async () => {
    const { router } = await mountLayout('/')
    const first = wrapper!.find('.home-stub').element
    await router.push('/script')
    await router.push('/overview')
    await router.push('/')
    await flushPromises()
    expect(home.setups).toBe(1)
    expect(wrapper!.find('.home-stub').element).toBe(first)
  })
  it("leaves out the backdrops nobody sees: the page's under the layout, the layout's under a view with its own", async () => {
    const marks = () => ({
      layout: document.documentElement.classList.contains('vl-desktop-layout-shown'),
      ownBackdrop: document.documentElement.classList.contains(OWN_BACKDROP_CLASS),
    })
    const { router } = await mountLayout('/')
    const seen = [marks()]
    // The feed covers the column; the chat signed out shows its sign-in note on the layout's.
    for (const path of ['/script', '/service', '/']) {
      await router.push(path)
      await flushPromises()
      seen.push(marks())
    }
    wrapper!.unmount()
    wrapper = null
    seen.push(marks())
    expect(seen).toEqual([
      { layout: true, ownBackdrop: false },
      { layout: true, ownBackdrop: true },
      { layout: true, ownBackdrop: false },
      { layout: true, ownBackdrop: false },
      { layout: false, ownBackdrop: false },
    ])
  })
})

describe('sign-in requests', () => {
  it('a request raised before the layout exists opens the popup at mount, on the personal centre', async () => {
    requestBindDialog()
    requestBindDialog()
    const { router, bindPopup } = await mountLayout('/')
    expect(router.currentRoute.value.name).toBe('overview')
    expect(bindPopup().props('modelValue')).toBe(true)
    expect(captcha).toHaveBeenCalledTimes(1)
  })

  it('a request while the popup is open is used up without reopening it', async () => {
    const { bindPopup } = await mountLayout('/overview')
    requestBindDialog()
    await flushPromises()
    const form = bindPopup().props('form') as { phone: string }
    form.phone = PHONE
    requestBindDialog()
    await flushPromises()
    expect(captcha).toHaveBeenCalledTimes(1)
    expect(form.phone).toBe(PHONE)
  })

  it('a request after the member closed a popup still waiting for its captcha opens it again', async () => {
    const never = () => new Promise<string>(() => {}) // the captcha never arrives
    captcha.mockImplementationOnce(never).mockImplementationOnce(never)
    const { bindPopup } = await mountLayout('/overview')
    requestBindDialog()
    await flushPromises()
    expect(bindPopup().props('modelValue')).toBe(true)
    bindPopup().vm.$emit('update:modelValue', false)
    await flushPromises()
    expect(bindPopup().props('modelValue')).toBe(false)
    requestBindDialog()
    await flushPromises()
    expect(bindPopup().props('modelValue')).toBe(true)
    expect(captcha).toHaveBeenCalledTimes(2)
  })

  it('is answered while the system info is still on its way', async () => {
    let release: () => void = () => {}
    answer = (path) => (path === '/api/system/info' ? new Promise((resolve) => (release = () => resolve({ data: { code: 0, data: {} } }))) : undefined)
    const { bindPopup, router } = await mountLayout('/')
    requestBindDialog()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('overview')
    expect(bindPopup().props('modelValue')).toBe(true)
    release()
  })

  it('the popup events reach the sign-in state', async () => {
    const { bindPopup } = await mountLayout('/overview')
    bindPopup().vm.$emit('update:modelValue', true)
    await flushPromises()
    expect(bindPopup().props('modelValue')).toBe(true)
    expect(bindPopup().props('captchaImageUrl')).toBe('data:image/png;base64,C')
    bindPopup().vm.$emit('update:auth-mode', 'register')
    await nextTick()
    expect(bindPopup().props('authMode')).toBe('register')
    bindPopup().vm.$emit('update:modelValue', false)
    await nextTick()
    expect(bindPopup().props('modelValue')).toBe(false)
  })

  it('"vl-login-success" re-reads the profile and reloads the dashboard', async () => {
    const { rail } = await mountLayout('/')
    expect(frameRequests).toHaveBeenCalledTimes(1)
    signIn()
    window.dispatchEvent(new Event('vl-login-success'))
    await flushPromises()
    expect(rail().props('secondaryText')).toBe('138****8000')
    expect(frameRequests).toHaveBeenCalledTimes(2)
  })
})

describe('content views', () => {
  it('hand the dashboard state to every view, as properties and provided values', async () => {
    const { wrapper: root } = await mountLayout('/')
    const stub = root.findComponent({ name: 'HomeContent' })
    expect(stub.props()).toMatchObject({ embedded: true, loading: false, isLoggedIn: false })
    expect(stub.props('dashboard')).toMatchObject({ embedTitle: '维洛官方页面' })
    expect(Object.keys(home.injected).filter((key) => home.injected[key] !== undefined)).toEqual([
      'dashboard',
      'dashboardLoading',
      'loadHomeDashboard',
      'isLoggedIn',
      'overview',
    ])
  })

  it('a refresh reloads system info and a forced overview, then says "刷新成功"', async () => {
    let release: () => void = () => {}
    const { wrapper: root, rail } = await mountLayout('/')
    const before = requested('/api/system/info')
    expect(requested('/api/home/overview')).toBe(0)
    answer = (path) =>
      path === '/api/system/info' ? new Promise((resolve) => (release = () => resolve({ data: { code: 0, data: { system_name: '新名称' } } }))) : undefined

    root.findComponent({ name: 'HomeContent' }).vm.$emit('refresh')
    await flushPromises()
    expect(requested('/api/home/overview')).toBe(1)
    expect(successToast).not.toHaveBeenCalled()
    release()
    await flushPromises()
    expect(requested('/api/system/info')).toBe(before + 1)
    expect(rail().props('systemName')).toBe('新名称')
    expect(successToast).toHaveBeenCalledWith('刷新成功')
  })

  it.each([
    { name: 'everything arrives', failing: '', reply: {} as FakeReply, outcome: 'success' },
    { name: 'the system info names nothing', failing: '/api/system/info', reply: { data: { code: 0, data: null } }, outcome: 'success' },
    { name: 'the system info meets no network', failing: '/api/system/info', reply: { networkError: 'Network Error' }, outcome: '网络请求异常' },
    { name: 'the system info answers HTTP 500 without a body', failing: '/api/system/info', reply: { status: 500, data: '' }, outcome: '网络请求异常' },
    { name: 'the overview times out', failing: '/api/home/overview', reply: { networkError: 'timeout of 60000ms exceeded' }, outcome: '网络请求异常' },
    { name: 'the overview is an HTML page', failing: '/api/home/overview', reply: { data: '<html>oops</html>' }, outcome: '请求失败' },
    { name: 'the overview answers HTTP 500', failing: '/api/home/overview', reply: { status: 500, data: { code: 500, msg: '服务器开小差了' } }, outcome: '服务器开小差了' },
    { name: 'the overview answers a non-zero code', failing: '/api/home/overview', reply: { data: { code: 1, msg: '失败' } }, outcome: '失败' },
    { name: 'the service no longer knows the member', failing: '/api/home/overview', reply: { data: { code: 400, msg: '用户不存在' } }, outcome: '用户不存在' },
    { name: 'the token is missing', failing: '/api/home/overview', reply: { data: { code: 401, msg: '未登录' } }, outcome: 'silent' },
  ] as { name: string; failing: string; reply: FakeReply; outcome: string }[])('a refresh ends in one outcome when $name', async ({ failing, reply, outcome }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    signIn()
    const { wrapper: root, rail } = await mountLayout('/')
    vi.mocked(showFailToast).mockClear()
    successToast.mockClear()
    answer = (path) => (path === failing ? reply : undefined)
    root.findComponent({ name: 'HomeContent' }).vm.$emit('refresh')
    await flushPromises()
    const failToast = vi.mocked(showFailToast)
    if (outcome === 'success') {
      expect(successToast).toHaveBeenCalledTimes(1)
      expect(successToast).toHaveBeenCalledWith('刷新成功')
      expect(failToast).not.toHaveBeenCalled()
    } else if (outcome === 'silent') {
      expect(successToast).not.toHaveBeenCalled()
      expect(failToast).not.toHaveBeenCalled()
    } else {
      expect(successToast).not.toHaveBeenCalled()
      expect(failToast).toHaveBeenCalledTimes(1)
      expect(failToast).toHaveBeenCalledWith(outcome)
    }
    // A system info that names nothing is the default name without a subtitle; a failed one keeps what was shown.
    if (failing === '/api/system/info' && outcome === 'success') {
      expect(rail().props()).toMatchObject({ systemName: 'VL 工作台', brandSubtitle: '' })
    } else if (failing === '/api/system/info') {
      expect(rail().props()).toMatchObject({ systemName: '测试台', brandSubtitle: '简介' })
    }
    vi.mocked(console.warn).mockRestore()
  })

  it('a failed refresh keeps the home figures shown; a change of member drops them', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    signIn()
    answer = (path) => (path === '/api/home/overview' ? { data: { code: 0, data: { today_earnings: 8 } } } : undefined)
    const { wrapper: root } = await mountLayout('/')
    const homeView = () => root.findComponent({ name: 'HomeContent' })
    expect(homeView().props('overview')).toMatchObject({ today_earnings: 8 })

    answer = (path) => (path === '/api/home/overview' ? { networkError: 'Network Error' } : undefined)
    homeView().vm.$emit('refresh')
    await flushPromises()
    expect(homeView().props('overview')).toMatchObject({ today_earnings: 8 })

    localStorage.removeItem('token')
    window.dispatchEvent(new Event('vl-login-success'))
    await nextTick()
    expect(homeView().props('overview') ?? null).toBeNull()
    vi.mocked(console.warn).mockRestore()
  })

  it('the locally saved profile stays with the member who saved it: the next member sees their own, the first finds it again', async () => {
    signIn()
    localStorage.setItem('vl-system-overview-profile', JSON.stringify({ nickname: '甲', avatar: '', updatedAt: '2024-01-01T00:00:00.000Z', phone: PHONE }))
    const { rail } = await mountLayout('/')
    expect(rail().props('nickname')).toBe('甲')

    signIn({ phone: '13900139000', nickname: '乙' })
    notifyLoginChanged()
    await flushPromises()
    expect(rail().props('nickname')).toBe('乙')

    signIn()
    notifyLoginChanged()
    await flushPromises()
    expect(rail().props('nickname')).toBe('甲')
  })

  it('when the service no longer knows the member, the rail, the home figures and the share block follow at once', async () => {
    signIn({ agent_level: 1 })
    const { wrapper: root, rail } = await mountLayout('/')
    expect(root.findComponent({ name: 'HomeContent' }).props('isLoggedIn')).toBe(true)
    expect(root.find('.desktop-share-support').exists()).toBe(true)

    answer = (path) => (path === '/api/home/overview' ? { data: { code: 400, msg: '用户不存在' } } : undefined)
    root.findComponent({ name: 'HomeContent' }).vm.$emit('refresh')
    await flushPromises()
    expect(rail().props()).toMatchObject({ secondaryText: '未登录', inviteCode: '', profileDisabled: true })
    expect(root.findComponent({ name: 'HomeContent' }).props('isLoggedIn')).toBe(false)
    expect(root.find('.desktop-share-support').exists()).toBe(false)
  })

  it('after sign-out the rail shows no invite code of the last member', async () => {
    signIn()
    const { wrapper: root, rail } = await mountLayout('/overview')
    expect(rail().props('inviteCode')).toBe('INV1')
    root.findComponent(OverviewContent).vm.$emit('logout')
    await flushPromises()
    expect(rail().props()).toMatchObject({ secondaryText: '未登录', inviteCode: '' })
  })

  it('the personal centre gets the displayed profile and its requests go to the popups', async () => {
    signIn()
    const { wrapper: root } = await mountLayout('/overview')
    const view = root.findComponent(OverviewContent)
    expect(view.props('profile')).toMatchObject({ isBound: true, nickname: '会员', maskedPhone: '138****8000', safeCode: '' })

    view.vm.$emit('open-safe-code-editor')
    await nextTick()
    expect(root.findComponent(SystemOverviewSafeCodePopup).props()).toMatchObject({ modelValue: true, hasCurrentSafeCode: false })

    view.vm.$emit('open-bind')
    await flushPromises()
    expect(root.findComponent(SystemOverviewBindPopup).props('modelValue')).toBe(true)

    view.vm.$emit('logout')
    await flushPromises()
    expect(localStorage.getItem('token')).toBeNull()
    expect(root.findComponent(OverviewContent).props('profile')).toMatchObject({ isBound: false, maskedPhone: '未登录' })
  })

  it('the profile popup opens only for a bound member; saving stores and shows the new values at once', async () => {
    const unbound = await mountLayout('/overview')
    unbound.wrapper.findComponent(OverviewContent).vm.$emit('open-profile-editor')
    await nextTick()
    expect(unbound.wrapper.findComponent(SystemOverviewProfilePopup).props('modelValue')).toBe(false)
    unbound.wrapper.unmount()

    signIn({ avatar: '/a.png' })
    // The avatar is read through the page's fetch, answered here: a test never reaches the network.
    const pictures = (servedPictures = await servePictures())
    const { wrapper: root, rail } = await mountLayout('/overview')
    await vi.waitFor(() => expect(pictures.asked).toContain(resolveMediaUrl('/a.png')))
    expect(pictures.asked.every((address) => address === resolveMediaUrl('/a.png'))).toBe(true)
    root.findComponent(OverviewContent).vm.$emit('open-profile-editor')
    await nextTick()
    const popup = root.findComponent(SystemOverviewProfilePopup)
    expect(popup.props('modelValue')).toBe(true)

    popup.vm.$emit('save', { nickname: '新昵称', avatar: '' })
    await nextTick()
    expect(JSON.parse(localStorage.getItem('vl-system-overview-profile') ?? '[]')).toMatchObject([{ nickname: '新昵称', avatar: '' }])
    expect(rail().props()).toMatchObject({ nickname: '新昵称', avatar: '/a.png' })
    expect(popup.props('modelValue')).toBe(false)
    expect(successToast).toHaveBeenCalledWith('资料已更新')

    popup.vm.$emit('save', { nickname: '再改', avatar: 'data:image/jpeg;base64,NEW' })
    await nextTick()
    expect(rail().props('avatar')).toBe('data:image/jpeg;base64,NEW')

    // A write that storage refuses is told as a failure; nothing changes on screen and the popup stays.
    root.findComponent(OverviewContent).vm.$emit('open-profile-editor')
    await nextTick()
    vi.mocked(successToast).mockClear()
    const refuse = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    const reopened = root.findComponent(SystemOverviewProfilePopup)
    expect(reopened.props('modelValue')).toBe(true)
    reopened.vm.$emit('save', { nickname: '写不进去', avatar: '' })
    await nextTick()
    refuse.mockRestore()
    expect(vi.mocked(showFailToast)).toHaveBeenCalledWith('资料保存失败，请稍后重试')
    expect(successToast).not.toHaveBeenCalled()
    expect(rail().props('nickname')).toBe('再改')
    expect(root.findComponent(SystemOverviewProfilePopup).props('modelValue')).toBe(true)
  })
})

describe('displayed profile', () => {
  const stored = (values: Partial<StoredProfile>): StoredProfile => ({
    source: 'none',
    isBound: false,
    phone: '',
    safeCode: '',
    userId: '',
    inviteCode: '',
    nickname: '',
    avatar: '',
    ...values,
  })
  const frameUser = createDashboardFrame().user

  it.each([
    ['signed out', stored({ userId: 'U1' }), frameUser, { isBound: false, nickname: '', phone: '', maskedPhone: '未登录', userId: 'U1', avatar: DEFAULT_AVATAR_URL, inviteCode: '' }],
    [
      'signed in with own values',
      stored({ source: 'auth', isBound: true, phone: PHONE, nickname: '我', avatar: '/me.png', inviteCode: 'MINE', safeCode: 'digest' }),
      frameUser,
      { isBound: true, nickname: '我', maskedPhone: '138****8000', avatar: '/me.png', inviteCode: 'MINE', userId: '778401', safeCode: 'digest' },
    ],
    [
      'signed in, falling back to the frame user',
      stored({ source: 'binding', isBound: true, phone: PHONE }),
      { ...frameUser, nickname: '样例', invite_code: 'F1' },
      { nickname: '样例', inviteCode: 'F1', avatar: frameUser.avatar },
    ],
    ['signed in without any nickname', stored({ isBound: true, phone: PHONE }), { inviteCode: 'F2' }, { nickname: '维享优选官', inviteCode: 'F2', avatar: DEFAULT_AVATAR_URL, userId: '' }],
  ])('%s', (_name, profile, user, expected) => {
    expect(buildDisplayProfile(profile, user)).toMatchObject(expected)
  })
})
