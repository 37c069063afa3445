import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showConfirmDialog, showDialog, showToast } from 'vant'
import App from '@/App.vue'
import { apiClient } from '@/api/client'
import { closeStaleStoreWebviews } from '@/components/embed/closeStaleStoreWebviews'
import { installClientNotices } from '@/layout/clientNotices'
import { systemNoticeFrom } from '@/layout/systemNotice'
import { createAppRouter, installNavigationCleanup } from '@/router'
import { resetSystemSettingsStore } from '@/services/systemSettings'
import { useTransport } from './helpers'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showDialog: vi.fn(async () => 'confirm'),
  showToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
}))
vi.mock('@/components/embed/closeStaleStoreWebviews', () => ({ closeStaleStoreWebviews: vi.fn(async () => {}) }))

const dialog = vi.mocked(showDialog)
const cleanup = vi.mocked(closeStaleStoreWebviews)
const scope = window as unknown as Record<string, unknown>

let wrapper: VueWrapper | null = null

async function mountApp(settings: unknown = {}, status = 200) {
  useTransport(apiClient, (config) =>
    config.url === '/api/system/settings' ? { status, data: status === 200 ? { code: 0, data: settings } : '' } : { data: { code: 0, data: {} } },
  )
  wrapper = mount(App, { global: { stubs: { RouterView: true } } })
  await flushPromises()
  return wrapper
}

function pressKey(key: string) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true })
  window.dispatchEvent(event)
  return event
}

beforeEach(() => {
  localStorage.clear()
  resetSystemSettingsStore()
  vi.clearAllMocks()
  delete scope.__SHELLKIT_INTERNALS__
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  delete scope.__SHELLKIT_INTERNALS__
})

describe('system notice', () => {
  const grouped = (system: Record<string, unknown>) => ({ grouped: { system } })

  it.each([
    ['an empty title falls back to "公告"', grouped({ system_notice_enabled: 1, system_notice_title: '', system_notice_content: ' 今晚维护 ' }), { title: '公告', message: '今晚维护' }],
    ['the text "1" switches it on', { system_notice_enabled: '1', system_notice_title: ' 通知 ' }, { title: '通知', message: '' }],
  ])('%s', async (_name, settings, shown) => {
    await mountApp(settings)
    expect(dialog).toHaveBeenCalledTimes(1)
    expect(dialog).toHaveBeenCalledWith({ ...shown, confirmButtonText: '我已知晓' })
  })

  it.each([
    ['title and content both empty', grouped({ system_notice_enabled: 1, system_notice_title: '  ', system_notice_content: '' }), 200],
    ['switched off', grouped({ system_notice_enabled: 0, system_notice_content: '内容' }), 200],
    ['a switch value other than 1', { system_notice_enabled: '2', system_notice_content: '内容' }, 200],
    ['settings that fail to load', {}, 500],
  ])('shows nothing when %s', async (_name, settings, status) => {
    await mountApp(settings, status)
    expect(dialog).not.toHaveBeenCalled()
  })

  it.each([
    [1, true],
    ['1', true],
    [' 1 ', true],
    [0, false],
    ['', false],
    ['one', false],
  ])('the switch value %j reads as on: %s', (systemNoticeEnabled, on) => {
    const notice = systemNoticeFrom({ systemNoticeEnabled: systemNoticeEnabled as number, systemNoticeTitle: 'T', systemNoticeContent: '' })
    expect(notice !== null).toBe(on)
  })
})

describe('client notices at start-up', () => {
  // The boot installs them with the router before the root mounts; the layout does not exist yet
  // (the router's outlet is stubbed here), and the settings request is the first to fail.
  it.each([
    ['a failure shows its toast', { code: 500, msg: '系统设置暂不可用' }, 1, 0],
    ['a missing token asks for sign-in', { code: 401 }, 0, 1],
  ])('%s before the layout exists', async (_name, reply, toasts, prompts) => {
    const router = createAppRouter(createMemoryHistory())
    const stop = installClientNotices(router)
    // A second installation replaces the first: every notice is answered once.
    const stopAgain = installClientNotices(router)
    useTransport(apiClient, () => ({ data: reply }))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    wrapper = mount(App, { global: { plugins: [router], stubs: { RouterView: true } } })
    await flushPromises()
    stop()
    stopAgain()
    expect(vi.mocked(showToast).mock.calls).toEqual(toasts ? [[{ message: '系统设置暂不可用', type: 'text' }]] : [])
    expect(vi.mocked(showConfirmDialog)).toHaveBeenCalledTimes(prompts)
    vi.mocked(console.warn).mockRestore()
  })
})

describe('F12', () => {
  it('is always suppressed; outside the shell nothing else happens, other keys pass', async () => {
    await mountApp()
    expect(pressKey('F12').defaultPrevented).toBe(true)
    expect(pressKey('F5').defaultPrevented).toBe(false)
  })

  it('inside the shell opens the developer tools through the command, and logs a refusal', async () => {
    const invoke = vi.fn(async () => null)
    scope.__SHELLKIT_INTERNALS__ = { invoke }
    await mountApp()
    expect(pressKey('F12').defaultPrevented).toBe(true)
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('open_devtools', undefined)

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    invoke.mockRejectedValueOnce('denied')
    pressKey('F12')
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('[App] Failed to open devtools.', 'denied')
    warn.mockRestore()
  })

  it('stops listening when the root unmounts', async () => {
    await mountApp()
    wrapper!.unmount()
    wrapper = null
    expect(pressKey('F12').defaultPrevented).toBe(false)
  })
})

describe('route guard', () => {
  it('cleans up store web views after every navigation away from home, and for a non-home start', async () => {
    const router = createAppRouter(createMemoryHistory())
    installNavigationCleanup(router)
    await router.push('/overview')
    await flushPromises()
    expect(cleanup).toHaveBeenCalled()
    expect(cleanup.mock.calls.every((call) => call.length === 0)).toBe(true)

    cleanup.mockClear()
    await router.push('/')
    expect(cleanup).not.toHaveBeenCalled()
    await router.push('/earnings/records')
    expect(cleanup).toHaveBeenCalledTimes(1)
  })

  it('a start on home cleans up nothing', async () => {
    const router = createAppRouter(createMemoryHistory())
    installNavigationCleanup(router)
    await router.push('/')
    await flushPromises()
    expect(cleanup).not.toHaveBeenCalled()
  })
})
