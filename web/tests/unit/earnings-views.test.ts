import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, reactive, shallowRef } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast, showToast } from 'vant'
import { apiClient } from '@/api/client'
import { createDashboardFrame } from '@/api/mock'
import EarningsContent from '@/views/earnings/EarningsContent.vue'
import EarningsRecordsPage from '@/views/earnings/EarningsRecordsPage.vue'
import EarningsRecordsPageView from '@/views/earnings/EarningsRecordsPageView.vue'
import { EARNINGS_TYPE_OPTIONS } from '@/views/earnings/earningsFilters'
import { notifyLoginChanged } from '@/services/pageEvents'
import { failedLoads } from './failedLoads'
import { headerOf, useTransport, type FakeReply } from './helpers'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showFailToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
}))

const route = reactive({ name: 'earnings-records', query: {} as Record<string, unknown> })
const push = vi.fn()
vi.mock('vue-router', () => ({ useRoute: () => route, useRouter: () => ({ push }) }))

const toast = vi.mocked(showToast)
const failToast = vi.mocked(showFailToast)

type Reply = FakeReply | Promise<FakeReply>
let answer: (params: Record<string, unknown>) => Reply
let transport: ReturnType<typeof useTransport>
const ok = (data: unknown): FakeReply => ({ data: { code: 0, data } })
const MISSING_TOKEN: FakeReply = { data: { code: 401, msg: '未登录' } }
const listCalls = () => transport.seen.filter((config) => config.url === '/api/earnings/list').map((config) => config.params as Record<string, unknown>)

function lines(count: number, offset = 0) {
  return Array.from({ length: count }, (_, index) => ({ id: offset + index, category: index % 2 ? 'live' : 'direct', amount: 1, create_time_text: `t${offset + index}` }))
}

let wrapper: VueWrapper | null = null
beforeEach(() => {
  localStorage.setItem('token', 'member-token')
  route.query = {}
  answer = () => ok({ list: lines(8), total: 20, page: 1, limit: 8 })
  transport = useTransport(apiClient, (config) => answer((config.params ?? {}) as Record<string, unknown>))
  toast.mockClear()
  failToast.mockClear()
  push.mockClear()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  apiClient.defaults.adapter = undefined
})

describe('EarningsContent', () => {
  const figures = () => wrapper!.findAll('.earnings-overview__figure, .earnings-overview__tile-value').map((node) => node.text())

  it('shows the figures of a camel-case reply, every recent line, and toasts on each success', async () => {
    answer = () =>
      ok({
        todayTotalEarnings: 12345.6,
        todayDirectEarnings: 'x',
        todayScriptEarnings: 12.5,
        totalEarnings: 20,
        totalDirectEarnings: 5,
        totalScriptEarnings: 15,
        recentRecords: lines(12).map((line) => ({ ...line, liveRoomName: `房间${line.id}` })),
      })
    wrapper = mount(EarningsContent)
    expect(figures()).toEqual(Array(6).fill('--'))
    expect(wrapper.text()).not.toContain('暂无数据')
    await flushPromises()
    // 'x' is no amount: "--", not ￥0.00.
    expect(figures()).toEqual(['￥12345.60', '--', '￥12.50', '￥20.00', '￥5.00', '￥15.00'])
    expect(wrapper.find('.earnings-overview__title').text()).toBe('最近 10 条收益明细')
    expect(wrapper.findAll('.earnings-overview__line')).toHaveLength(12)
    expect(wrapper.find('.earnings-overview__chip').text()).toBe('直推收益')
    expect(toast).toHaveBeenLastCalledWith({ message: '刷新成功', type: 'text' })

    await wrapper.find('button[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(toast).toHaveBeenCalledTimes(2)
    await wrapper.findAll('button').find((button) => button.text() === '更多记录')!.trigger('click')
    expect(push).toHaveBeenCalledWith('/earnings/records')
  })

  it.each(failedLoads('收益数据加载失败'))('a load that meets $name shows "--" or keeps the last figures, and says so', async ({ reply, text }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    answer = () => reply
    wrapper = mount(EarningsContent)
    await flushPromises()
    // Nothing received: no figure, no end of list, the failure and a way to retry.
    expect(figures()).toEqual(Array(6).fill('--'))
    expect(wrapper.text()).not.toContain('暂无数据')
    expect(wrapper.find('.earnings-overview__failed').text()).toContain('收益数据加载失败')
    expect(failToast).toHaveBeenLastCalledWith(text)
    expect(toast).not.toHaveBeenCalled()

    answer = () => ok({ today_earnings: 3, recent_list: [] })
    await wrapper.find('.earnings-overview__retry').trigger('click')
    await flushPromises()
    expect(figures()[0]).toBe('￥3.00')
    expect(wrapper.text()).toContain('暂无数据')

    // A failed refresh keeps what was shown and ends in one failure toast, not "刷新成功".
    answer = () => reply
    failToast.mockClear()
    toast.mockClear()
    await wrapper.find('button[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(figures()[0]).toBe('￥3.00')
    expect(wrapper.text()).toContain('暂无数据')
    expect(failToast).toHaveBeenCalledTimes(1)
    expect(toast).not.toHaveBeenCalled()
    expect(warn.mock.calls.some((call) => String(call[0]).includes('Failed to load earnings summary:'))).toBe(true)
    warn.mockRestore()
  })

  it('a missing token asks nothing more of the page; only the newest of overlapping loads applies', async () => {
    answer = () => MISSING_TOKEN
    wrapper = mount(EarningsContent)
    await flushPromises()
    expect(failToast).not.toHaveBeenCalled()
    expect(figures()[0]).toBe('--')

    let releaseOld!: (reply: FakeReply) => void
    answer = () => new Promise<FakeReply>((resolve) => (releaseOld = resolve))
    await wrapper.find('button[aria-label="刷新"]').trigger('click')
    answer = () => ok({ today_earnings: 5 })
    await wrapper.find('button[aria-label="刷新"]').trigger('click')
    await flushPromises()
    releaseOld(ok({ today_earnings: 1 }))
    await flushPromises()
    expect(figures()[0]).toBe('￥5.00')
  })

  it('follows the member: cleared at a sign-out, loaded again with the new member signed in', async () => {
    localStorage.setItem('token', 'member-a')
    answer = () => ok({ today_earnings: 7, recent_list: lines(2) })
    wrapper = mount(EarningsContent)
    await flushPromises()
    expect(figures()[0]).toBe('￥7.00')

    localStorage.removeItem('token')
    notifyLoginChanged()
    await nextTick()
    expect(figures()).toEqual(Array(6).fill('--'))
    expect(wrapper.findAll('.earnings-overview__line')).toHaveLength(0)
    expect(wrapper.find('[data-state="signed-out"]').text()).toContain('登录后可查看收益统计')

    localStorage.setItem('token', 'member-b')
    answer = () => ok({ today_earnings: 9 })
    notifyLoginChanged()
    await flushPromises()
    expect(figures()[0]).toBe('￥9.00')
    expect(headerOf(transport.seen[transport.seen.length - 1], 'Authorization')).toBe('member-b')
    localStorage.clear()
  })
})

describe('EarningsRecordsPageView', () => {
  const filters = { startDate: '', endDate: '', type: 'all', streamAccount: '' }
  const mountView = (props: Record<string, unknown> = {}) =>
    mount(EarningsRecordsPageView, { props: { filters, typeOptions: EARNINGS_TYPE_OPTIONS, records: [], ...props } })

  it('shows only the empty state without records', () => {
    wrapper = mountView({ totalPages: 1 })
    expect(wrapper.text()).toContain('暂无符合条件的收益记录')
    expect(wrapper.find('table').exists()).toBe(false)
    expect(wrapper.find('nav').exists()).toBe(false)
  })

  it('masks mobile accounts, keeps other texts and formats amounts', () => {
    const records = [
      { id: 1, category: 'direct', typeLabel: '直推收益', createdAt: 'a', streamAccount: '8613800138000', liveRoomName: '会员', amount: 12345.6 },
      { id: 2, category: 'live', typeLabel: '推流收益', createdAt: 'b', streamAccount: '直播小号', liveRoomName: '直播小号', amount: 0 },
      { id: 3, category: 'live', typeLabel: '推流收益', createdAt: 'c', streamAccount: '', liveRoomName: '', amount: 1 },
    ]
    wrapper = mountView({ records })
    const rows = wrapper.findAll('tbody tr').map((row) => row.findAll('td').map((cell) => cell.text()))
    expect(rows).toEqual([
      ['a', '直推收益', '138****8000', '会员', '￥12345.60'],
      ['b', '推流收益', '直播小号', '直播小号', '￥0.00'],
      ['c', '推流收益', '', '', '￥1.00'],
    ])
  })

  it('date fields are text inputs until focused and stay dates once they hold one', async () => {
    wrapper = mountView()
    const start = () => wrapper!.find('input[placeholder="开始日期"]')
    expect(start().attributes('type')).toBe('text')
    await start().trigger('focus')
    expect(start().attributes('type')).toBe('date')
    await start().trigger('blur')
    expect(start().attributes('type')).toBe('text')
    await start().trigger('focus')
    await start().setValue('2024-06-01')
    await start().trigger('blur')
    expect(start().attributes('type')).toBe('date')
  })

  it('submits the fields as they stand and reports page presses', async () => {
    wrapper = mountView({ records: lines(2).map((line) => ({ ...line, typeLabel: '', streamAccount: '', liveRoomName: '', createdAt: '' })), currentPage: 2, totalPages: 3 })
    await wrapper.find('select').setValue('live')
    await wrapper.find('input[name="streamAccount"]').setValue(' 138 ')
    await wrapper.find('form').trigger('submit')
    expect(wrapper.emitted('search')).toEqual([[{ startDate: '', endDate: '', type: 'live', streamAccount: ' 138 ' }]])
    const buttons = wrapper.findAll('nav button')
    expect(buttons.map((button) => button.text())).toEqual(['上一页', '1', '2', '3', '下一页'])
    for (const button of buttons) await button.trigger('click')
    expect(wrapper.emitted('change-page')).toEqual([[1], [1], [2], [3], [3]])
    expect(wrapper.find('[aria-current="page"]').text()).toBe('2')
  })
})

describe('EarningsRecordsPage', () => {
  const dashboard = createDashboardFrame()
  const loadHomeDashboard = vi.fn(async () => {})
  const dashboardRef = shallowRef<unknown>(dashboard)
  const loadingRef = shallowRef(false)
  const global = () => ({ provide: { dashboard: dashboardRef, dashboardLoading: loadingRef, loadHomeDashboard } })

  beforeEach(() => {
    dashboardRef.value = dashboard
    loadingRef.value = false
    loadHomeDashboard.mockClear()
  })

  /** The page inside KeepAlive, shown or hidden like the layout does. */
  function mountKept() {
    const shown = shallowRef(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [shown.value ? h(EarningsRecordsPage, { embedded: true, key: 'records' }) : h('p', { key: 'other' }, 'other')]),
    })
    wrapper = mount(Host, { global: global() })
    return shown
  }

  it('loads page 1 at creation with the route account and walks the pages', async () => {
    route.query = { streamAccount: '13800138000', returnTo: 'accounts' }
    answer = (params) => ok({ list: lines(8, Number(params.page) * 10), total: 20, page: params.page, limit: 8 })
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    expect(wrapper.text()).toContain('正在加载收益记录...')
    await flushPromises()
    expect(loadHomeDashboard).toHaveBeenCalledTimes(1)
    expect(listCalls()).toEqual([{ page: 1, limit: 8, start_date: '', end_date: '', category: '', phone: '13800138000' }])
    expect(wrapper.find('input[name="streamAccount"]').element).toHaveProperty('value', '13800138000')
    expect(wrapper.findAll('nav button').map((button) => button.text())).toEqual(['上一页', '1', '2', '3', '下一页'])

    await wrapper.findAll('nav button')[3].trigger('click')
    await flushPromises()
    expect(listCalls().slice(-1)[0]).toMatchObject({ page: 3, phone: '13800138000' })
    expect(wrapper.find('[aria-current="page"]').text()).toBe('3')
  })

  it('sends nothing for the current page or for any page while a load runs', async () => {
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    const pageButton = (label: string) => wrapper!.findAll('nav button').find((button) => button.text() === label)!
    await pageButton('1').trigger('click')
    await flushPromises()
    expect(listCalls()).toHaveLength(1)

    let release: (reply: FakeReply) => void = () => {}
    answer = () => new Promise((resolve) => (release = resolve))
    await pageButton('2').trigger('click')
    await pageButton('3').trigger('click')
    await pageButton('下一页').trigger('click')
    await flushPromises()
    expect(listCalls().map((params) => params.page)).toEqual([1, 2])
    release(ok({ list: lines(8), total: 20, page: 2, limit: 8 }))
    await flushPromises()
    expect(wrapper.find('[aria-current="page"]').text()).toBe('2')
  })

  it('a reply without limit makes the page size its line count', async () => {
    answer = () => ok({ list: lines(5), total: 20, page: 1 })
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    expect(wrapper.findAll('nav button').map((button) => button.text())).toEqual(['上一页', '1', '2', '3', '4', '下一页'])
  })

  it('first load with a missing token shows no page toast and no empty list; a search shows the fallback text', async () => {
    answer = () => MISSING_TOKEN
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    expect(failToast).not.toHaveBeenCalled()
    expect(wrapper.text()).not.toContain('暂无符合条件的收益记录')
    expect(wrapper.text()).toContain('收益记录加载失败')

    answer = () => ok({ list: [], total: 0, page: 1, limit: 8 })
    await wrapper.findAll('button').find((button) => button.text() === '重新加载')!.trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('暂无符合条件的收益记录')

    answer = () => MISSING_TOKEN
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(failToast).toHaveBeenCalledWith('收益记录加载失败')

    answer = () => ({ data: { code: 500, msg: '服务繁忙' } })
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(failToast).toHaveBeenLastCalledWith('服务繁忙')
  })

  it.each(failedLoads('收益记录加载失败'))('a first load that meets $name shows the error state; a later failure keeps the records', async ({ reply, text }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    answer = () => reply
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    expect(failToast).toHaveBeenLastCalledWith(text)
    expect(wrapper.text()).toContain('收益记录加载失败')
    expect(wrapper.text()).not.toContain('暂无符合条件的收益记录')

    answer = () => ok({ list: lines(3), total: 3, page: 1, limit: 8 })
    await wrapper.findAll('button').find((button) => button.text() === '重新加载')!.trigger('click')
    await flushPromises()
    answer = () => reply
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.findAll('tbody tr')).toHaveLength(3)
    warn.mockRestore()
  })

  it('shows the error state without a dashboard and starts again on 重新加载', async () => {
    dashboardRef.value = null
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    expect(wrapper.text()).toContain('收益记录加载失败')
    await wrapper.findAll('button').find((button) => button.text() === '重新加载')!.trigger('click')
    await flushPromises()
    expect(loadHomeDashboard).toHaveBeenCalledTimes(2)
    expect(listCalls()).toHaveLength(2)
  })

  it('while a query runs the old lines stay under a loading notice', async () => {
    const pending: Array<(reply: FakeReply) => void> = []
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    expect(wrapper.find('.records-table[aria-busy="true"]').exists()).toBe(false)
    answer = () => new Promise((resolve) => pending.push(resolve))
    await wrapper.find('select').setValue('direct')
    await wrapper.find('form').trigger('submit')
    expect(wrapper.findAll('tbody tr')).toHaveLength(8)
    expect(wrapper.find('.records-table[aria-busy="true"]').exists()).toBe(true)
    expect(wrapper.find('.records-table__busy').text()).toBe('正在加载收益记录...')
    pending[0](ok({ list: lines(3, 100), total: 3, page: 1, limit: 8 }))
    await flushPromises()
    expect(wrapper.find('.records-table[aria-busy="true"]').exists()).toBe(false)
    expect(wrapper.findAll('tbody tr').map((row) => row.find('td').text())).toEqual(['t100', 't101', 't102'])
  })

  it('a newer search wins over a slower earlier load', async () => {
    const pending: Array<(reply: FakeReply) => void> = []
    answer = () => new Promise((resolve) => pending.push(resolve))
    wrapper = mount(EarningsRecordsPage, { props: { embedded: true }, global: global() })
    await flushPromises()
    pending[0](ok({ list: lines(1), total: 1, page: 1, limit: 8 }))
    await flushPromises()
    await wrapper.find('select').setValue('direct')
    await wrapper.find('form').trigger('submit')
    await wrapper.find('select').setValue('live')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    pending[2](ok({ list: lines(2, 100), total: 2, page: 1, limit: 8 }))
    await flushPromises()
    pending[1](ok({ list: lines(4, 200), total: 4, page: 1, limit: 8 }))
    await flushPromises()
    expect(wrapper.findAll('tbody tr').map((row) => row.find('td').text())).toEqual(['t100', 't101'])
  })

  it('a later visit with another streamAccount takes it and reloads page 1; a visit without one keeps the page', async () => {
    route.query = { streamAccount: '13800138001' }
    answer = (params) => ok({ list: lines(8), total: 20, page: params.page, limit: 8 })
    const shown = mountKept()
    await flushPromises()
    await wrapper!.findAll('nav button').find((button) => button.text() === '2')!.trigger('click')
    await flushPromises()
    expect(listCalls()).toHaveLength(2)

    shown.value = false
    route.query = {}
    await nextTick()
    shown.value = true
    await flushPromises()
    expect(listCalls()).toHaveLength(2)
    expect(wrapper!.find('[aria-current="page"]').text()).toBe('2')

    shown.value = false
    route.query = { streamAccount: '13900139002', returnTo: 'accounts' }
    await nextTick()
    shown.value = true
    await flushPromises()
    expect(listCalls().slice(-1)[0]).toEqual({ page: 1, limit: 8, start_date: '', end_date: '', category: '', phone: '13900139002' })
    expect(wrapper!.find('input[name="streamAccount"]').element).toHaveProperty('value', '13900139002')
    expect(wrapper!.find('[aria-current="page"]').text()).toBe('1')

    shown.value = false
    await nextTick()
    shown.value = true
    await flushPromises()
    expect(listCalls()).toHaveLength(3)
  })
})

describe('RecordsPager', () => {
  it.each([
    [1, 3, ['1', '2', '3'], true, false],
    [3, 3, ['1', '2', '3'], false, true],
    [1, 0, ['1'], true, true],
  ])('page %j of %j', async (currentPage, totalPages, numbers, prevDisabled, nextDisabled) => {
    const { default: RecordsPager } = await import('@/components/records/RecordsPager.vue')
    wrapper = mount(RecordsPager, { props: { currentPage, totalPages } })
    const buttons = wrapper.findAll('button')
    expect(buttons.slice(1, -1).map((button) => button.text())).toEqual(numbers)
    expect([buttons[0].attributes('disabled') !== undefined, buttons[buttons.length - 1].attributes('disabled') !== undefined]).toEqual([prevDisabled, nextDisabled])
  })

  it('a huge page count shows a bounded window around the current page', async () => {
    const { default: RecordsPager } = await import('@/components/records/RecordsPager.vue')
    wrapper = mount(RecordsPager, { props: { currentPage: 5000, totalPages: 125_000_000 } })
    const numbers = wrapper.findAll('button').slice(1, -1).map((button) => Number(button.text()))
    expect(numbers).toHaveLength(200)
    expect(numbers[0]).toBe(4900)
    expect(numbers.includes(5000)).toBe(true)
    await wrapper.setProps({ currentPage: 125_000_000 })
    expect(wrapper.findAll('button').slice(-2, -1)[0].text()).toBe('125000000')
  })
})
