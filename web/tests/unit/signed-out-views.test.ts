// Signed out, every view that shows member data asks nothing of the service and shows a sign-in
// state of its own, whose button asks the layout for the sign-in popup; a sign-in brings the view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref, shallowRef, type Component } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { apiClient } from '@/api/client'
import { createDashboardFrame } from '@/api/mock'
import { LOGIN_CHANGED_EVENT, notifyLoginChanged } from '@/services/pageEvents'
import EarningsContent from '@/views/earnings/EarningsContent.vue'
import EarningsRecordsPage from '@/views/earnings/EarningsRecordsPage.vue'
import ServiceContent from '@/views/service/ServiceContent.vue'
import WithdrawalPage from '@/views/withdrawal/WithdrawalPage.vue'
import WithdrawalRecordsPage from '@/views/withdrawal-records/WithdrawalRecordsPage.vue'
import AccountsContent from '@/views/accounts/AccountsContent.vue'
import ScriptContent from '@/views/script/ScriptContent.vue'
import { flushPromises, useTransport } from './helpers'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showFailToast: vi.fn(),
  showSuccessToast: vi.fn(),
}))

let wrapper: VueWrapper | null = null
let transport: ReturnType<typeof useTransport>

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal('WebSocket', class {
    close() {}
    send() {}
  })
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  // Whatever is asked answers with a failure: the signed-out views must ask nothing at all.
  transport = useTransport(apiClient, () => ({ status: 500, data: { code: 500, msg: '不应请求' } }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  stopLayout()
  localStorage.clear()
  apiClient.defaults.adapter = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

let stopLayout = () => {}

/**
 * The view as the layout shows it; like the layout, a change of member brings a new dashboard
 * record once the frame has been loaded again (in a later task).
 */
async function mountView(view: Component): Promise<VueWrapper> {
  const dashboard = shallowRef(createDashboardFrame())
  const onChange = () => {
    void Promise.resolve().then(() => (dashboard.value = createDashboardFrame()))
  }
  window.addEventListener(LOGIN_CHANGED_EVENT, onChange)
  stopLayout = () => window.removeEventListener(LOGIN_CHANGED_EVENT, onChange)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: { render: () => null } }] })
  await router.push('/')
  wrapper = mount(view, {
    props: { embedded: true },
    attachTo: document.body,
    global: {
      plugins: [router],
      provide: {
        dashboard,
        dashboardLoading: ref(false),
        loadHomeDashboard: vi.fn(async () => {}),
      },
    },
  })
  await flushPromises(20)
  return wrapper
}

describe('signed-out views', () => {
  it.each([
    { name: '收益统计', view: EarningsContent, text: '登录后可查看收益统计' },
    { name: '收益记录', view: EarningsRecordsPage, text: '登录后可查看收益记录' },
    { name: '收益提现', view: WithdrawalPage, text: '登录后可申请收益提现' },
    { name: '提现记录', view: WithdrawalRecordsPage, text: '登录后可查看提现记录' },
    { name: '在线客服', view: ServiceContent, text: '登录后可联系在线客服' },
    { name: '推流账号', view: AccountsContent, text: '登录后可查看推流账号' },
    { name: '推流状态', view: ScriptContent, text: '登录后可查看推流状态' },
  ])('$name sends nothing, shows its text and asks for the sign-in; a sign-in brings the view', async ({ view, text }) => {
    const page = await mountView(view)
    const state = page.find('[data-state="signed-out"]')
    expect(state.text()).toContain(text)
    expect(page.text()).not.toContain('加载失败')
    expect(transport.seen).toEqual([])

    await state.find('button').trigger('click')
    expect(page.emitted('select-action')).toEqual([['profile']])

    localStorage.setItem('token', 'member-token')
    notifyLoginChanged()
    await vi.waitFor(() => expect(transport.seen.length).toBeGreaterThan(0))
    expect(page.find('[data-state="signed-out"]').exists()).toBe(false)
  })
})
