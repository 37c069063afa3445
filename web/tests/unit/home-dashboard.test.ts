import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { showFailToast } from 'vant'
import { apiGet } from '@/api/client'
import { createDashboardFrame, fetchDashboardFrame } from '@/api/mock'
import { useHomeDashboard } from '@/composables/useHomeDashboard'

vi.mock('vant', () => ({ showFailToast: vi.fn(), showToast: vi.fn(), showConfirmDialog: vi.fn() }))
vi.mock('@/api/client', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/api/client')>()), apiGet: vi.fn() }))
vi.mock('@/api/mock', async (importOriginal) => {
  const original = await importOriginal<typeof import('@/api/mock')>()
  return { ...original, fetchDashboardFrame: vi.fn(async () => original.createDashboardFrame()) }
})

const get = vi.mocked(apiGet)
const frameRequest = vi.mocked(fetchDashboardFrame)
const failToast = vi.mocked(showFailToast)

beforeEach(() => {
  localStorage.clear()
  get.mockReset()
  failToast.mockReset()
  frameRequest.mockImplementation(async () => createDashboardFrame())
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('useHomeDashboard', () => {
  it('starts loading and not signed in', () => {
    const state = useHomeDashboard()
    expect(state.loading.value).toBe(true)
    expect(state.isLoggedIn.value).toBe(false)
    expect(state.dashboard.value).toBeNull()
  })

  it.each([
    ['no token, no bound profile', {}, false, false, false],
    ['no token, forced overview', {}, true, false, true],
    ['a stored token', { token: 't' }, false, true, true],
    ['a token under a compatible key', { accessToken: 'x' }, false, true, true],
  ])('%s', async (_name, stored, forceOverview, loggedIn, requested) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value as string)
    get.mockResolvedValue({ today_earnings: 3 })
    const state = useHomeDashboard()
    await state.loadHomeDashboard({ forceOverview })
    expect(state.isLoggedIn.value).toBe(loggedIn)
    expect(get).toHaveBeenCalledTimes(requested ? 1 : 0)
    expect(state.overview.value).toEqual(requested ? { today_earnings: 3 } : null)
    expect(state.dashboard.value?.embedTitle).toBe('维洛官方页面')
    expect(state.loading.value).toBe(false)
  })

  it.each([
    ['the reply itself', { today_earnings: 1 }, { today_earnings: 1 }],
    ['its data member', { data: { today_earnings: 2 } }, { today_earnings: 2 }],
    ['null', null, null],
    ['an array', [1], null],
  ])('reads the overview from %s', async (_name, reply, expected) => {
    get.mockResolvedValue(reply)
    const state = useHomeDashboard()
    await state.loadHomeDashboard({ forceOverview: true })
    expect(state.overview.value).toEqual(expected)
  })

  const storedUser = { id: 7, nickname: null, avatar: '/a.png', phone: '13800138000', extra: 'x' }
  const sampleUser = createDashboardFrame().user

  it.each([
    { name: 'signed in', token: 't', user: { ...sampleUser, id: 7, avatar: '/a.png', phone: '13800138000' } },
    { name: 'signed out', token: '', user: sampleUser },
  ])('lays id, nickname, avatar and phone of the stored user over the sample member only when $name', async ({ token, user }) => {
    if (token) localStorage.setItem('token', token)
    localStorage.setItem('user', JSON.stringify(storedUser))
    const state = useHomeDashboard()
    await state.loadHomeDashboard()
    expect(state.dashboard.value?.user).toEqual(user)
    // The record itself stays stored either way.
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toEqual(storedUser)
  })

  it('drops the last member from the frame at once on a change of member, before the next load', async () => {
    localStorage.setItem('token', 't')
    localStorage.setItem('user', JSON.stringify(storedUser))
    get.mockResolvedValue({ today_earnings: 3 })
    const state = useHomeDashboard()
    await state.loadHomeDashboard()
    expect(state.dashboard.value?.user.avatar).toBe('/a.png')
    localStorage.removeItem('token')
    state.clearMemberData()
    expect(state.dashboard.value?.user).toEqual(sampleUser)
    expect(state.overview.value).toBeNull()
  })

  it('an overview failure is logged and leaves no overview', async () => {
    localStorage.setItem('token', 't')
    get.mockRejectedValue(new Error('down'))
    const state = useHomeDashboard()
    await state.loadHomeDashboard()
    expect(state.overview.value).toBeNull()
    expect(state.dashboard.value).not.toBeNull()
    expect(String(vi.mocked(console.warn).mock.calls[0][0])).toContain('获取首页概览失败:')
    expect(failToast).not.toHaveBeenCalled()
  })

  it.each([
    [new Error('坏了'), '坏了'],
    [new Error(''), '首页数据加载失败'],
    ['text', 'text'],
  ])('a frame failure (%s) clears both records and toasts %j', async (error, text) => {
    const state = useHomeDashboard()
    await state.loadHomeDashboard()
    frameRequest.mockRejectedValueOnce(error)
    await state.loadHomeDashboard({ forceOverview: true })
    expect(state.dashboard.value).toBeNull()
    expect(state.overview.value).toBeNull()
    expect(failToast).toHaveBeenCalledWith(text)
    expect(state.loading.value).toBe(false)
  })

  it('the newest load wins: an older one that ends later writes nothing, and loading ends with the newest', async () => {
    localStorage.setItem('token', 't')
    const replies: Array<(value: unknown) => void> = []
    get.mockImplementation(() => new Promise((resolve) => replies.push(resolve)))
    const state = useHomeDashboard()
    const older = state.loadHomeDashboard()
    const newer = state.loadHomeDashboard()
    await vi.waitFor(() => expect(replies).toHaveLength(2))
    replies[1]({ today_earnings: 2 })
    await newer
    expect(state.overview.value).toEqual({ today_earnings: 2 })
    expect(state.loading.value).toBe(false)
    // The older frame's loading flag and overview come too late to count.
    state.loading.value = true
    replies[0]({ today_earnings: 1 })
    await older
    expect(state.overview.value).toEqual({ today_earnings: 2 })
    expect(state.loading.value).toBe(true)
  })

  it('two instances load independently', async () => {
    const a = useHomeDashboard()
    const b = useHomeDashboard()
    await a.loadHomeDashboard()
    expect(a.dashboard.value).not.toBeNull()
    expect(b.dashboard.value).toBeNull()
    expect(b.loading.value).toBe(true)
  })
})
