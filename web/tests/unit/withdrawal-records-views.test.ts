import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast } from 'vant'
import { apiClient } from '@/api/client'
import { createDashboardFrame } from '@/api/mock'
import { toWithdrawalRecord } from '@/api/wallet'
import WithdrawalRecordsPage from '@/views/withdrawal-records/WithdrawalRecordsPage.vue'
import WithdrawalRecordsPageView from '@/views/withdrawal-records/WithdrawalRecordsPageView.vue'
import { APPROVAL_STATUS_OPTIONS, METHOD_OPTIONS, PAYMENT_STATUS_OPTIONS } from '@/views/withdrawal-records/withdrawalFilters'
import { failedLoads } from './failedLoads'
import { notifyLoginChanged } from '@/services/pageEvents'
import { headerOf, useTransport, type FakeReply } from './helpers'
import { servePictures } from './pictures'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showFailToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
}))

const failToast = vi.mocked(showFailToast)
let answer: (params: Record<string, unknown>) => FakeReply | Promise<FakeReply>
let transport: ReturnType<typeof useTransport>
const ok = (data: unknown): FakeReply => ({ data: { code: 0, data } })
const listCalls = () => transport.seen.filter((config) => config.url === '/api/wallet/withdrawList').map((config) => config.params as Record<string, unknown>)
const requests = (count: number, offset = 0) => Array.from({ length: count }, (_, index) => ({ id: offset + index, amount: 100, create_time_text: `t${offset + index}` }))

let wrapper: VueWrapper | null = null
beforeEach(() => {
  localStorage.setItem('token', 'member-token')
  answer = () => ok({ list: requests(8), total: 17, page: 1, limit: 8 })
  transport = useTransport(apiClient, (config) => answer((config.params ?? {}) as Record<string, unknown>))
  failToast.mockClear()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  apiClient.defaults.adapter = undefined
})

const FILTERS = { startDate: '', endDate: '', method: 'all', approvalStatus: 'all', paymentStatus: 'all' }
function mountView(items: unknown[], props: Record<string, unknown> = {}) {
  wrapper = mount(WithdrawalRecordsPageView, {
    props: {
      filters: FILTERS,
      methodOptions: METHOD_OPTIONS,
      approvalStatusOptions: APPROVAL_STATUS_OPTIONS,
      paymentStatusOptions: PAYMENT_STATUS_OPTIONS,
      records: items.map(toWithdrawalRecord),
      ...props,
    },
  })
  return wrapper
}

async function openDetail(item: Record<string, unknown>) {
  mountView([item])
  await wrapper!.find('tbody tr').trigger('click')
  return wrapper!.find('.withdrawal-detail__body')
}

const detailFields = (body: ReturnType<VueWrapper['find']>) =>
  Object.fromEntries(body.findAll('.withdrawal-detail__tile').map((tile) => [tile.find('dt').text(), tile.find('dd').text()]))

describe('WithdrawalRecordsPageView', () => {
  it('shows the table columns with labels, the unmasked account and thumbnails', async () => {
    const pictures = await servePictures()
    mountView([
      { id: 1, amount: '12345.6', pay_type: 'wechat', pay_account: 'w1', pay_qrcode: '/uploads/q.png', create_time_text: '2024-07-01', status: 1, pay_status: 2 },
      { id: 2, amount: 5, pay_type: 'bank', pay_account_display: 'ali***01', pay_account: 'alipay01' },
    ])
    const rows = wrapper!.findAll('tbody tr').map((row) => row.findAll('td').map((cell) => cell.text()))
    expect(rows).toEqual([
      ['2024-07-01', '￥12345.60', '微信', 'w1', '', '已通过', '打款失败'],
      ['', '￥5.00', '', 'ali***01', '', '待审批', '待打款'],
    ])
    // The thumbnail shows the checked bytes of the resolved address.
    await vi.waitFor(() => expect(wrapper!.findAll('tbody tr')[0].findAll('img')).toHaveLength(1))
    expect(wrapper!.findAll('tbody tr')[0].get('img').attributes('alt')).toBe('收款码1')
    expect(pictures.asked).toEqual([expect.stringMatching(/\/uploads\/q\.png$/)])
    expect(wrapper!.findAll('tbody tr')[1].findAll('img')).toHaveLength(0)
    pictures.restore()
  })

  it('shows only the empty state without records, and plain date inputs', () => {
    mountView([])
    expect(wrapper!.text()).toContain('暂无符合条件的提现记录')
    expect(wrapper!.find('table').exists()).toBe(false)
    expect(wrapper!.find('nav').exists()).toBe(false)
    expect(wrapper!.find('input[placeholder="开始日期"]').attributes('type')).toBe('date')
  })

  it('submits a copy of the five fields; empty selects show as all', async () => {
    mountView([], { filters: { ...FILTERS, method: '' } })
    expect((wrapper!.find('select[name="method"]').element as HTMLSelectElement).value).toBe('all')
    await wrapper!.find('select[name="approvalStatus"]').setValue('pending')
    await wrapper!.find('input[placeholder="结束日期"]').setValue('2024-07-31')
    await wrapper!.find('form').trigger('submit')
    expect(wrapper!.emitted('search')).toEqual([[{ ...FILTERS, approvalStatus: 'pending', endDate: '2024-07-31' }]])
  })

  it.each([
    ['with a reason', { status: 2, reject_reason: '收款信息有误' }, '收款信息有误'],
    ['without a reason', { status: 2 }, '暂无审批失败原因'],
  ])('a rejected request %s', async (_name, item, reason) => {
    const body = await openDetail({ id: 1, amount: 100, pay_type: 'alipay', ...item })
    expect(body.find('.withdrawal-detail__title').text()).toBe('提现记录详情')
    expect(body.find('[data-section="reject"]').text()).toBe(`审批失败原因${reason}`)
    expect(body.find('[data-section="payment"]').exists()).toBe(false)
    expect(body.find('[data-section="receipt"]').text()).toContain('暂无收款码图片')
  })

  it('a paid request shows the placeholders and 暂无 for the approval time', async () => {
    const pictures = await servePictures()
    const body = await openDetail({ id: 3, amount: '88.5', pay_type: 'wechat', pay_account: 'w3', pay_qrcode: '/q3.png', create_time_text: '2024-07-02', status: 1, pay_status: 1 })
    expect(detailFields(body)).toEqual({
      提现金额: '￥88.50',
      提现方式: '微信',
      提现账号: 'w3',
      申请时间: '2024-07-02',
      审批时间: '暂无',
      审批状态: '已通过',
      打款状态: '已打款',
    })
    expect(body.find('[data-section="payment"]').text()).toBe('打款截图暂无打款截图')
    expect(body.find('[data-section="remark"]').text()).toBe('备注暂无备注')
    expect(body.find('[data-section="reject"]').exists()).toBe(false)
    await vi.waitFor(() => expect(body.find('[data-section="receipt"] img').exists()).toBe(true))
    expect(body.find('[data-section="receipt"] img').attributes('alt')).toBe('收款码1')
    pictures.restore()

    await wrapper!.find('.withdrawal-detail__close').trigger('click')
    expect(wrapper!.find('.withdrawal-detail__body').exists()).toBe(false)
  })
})

describe('WithdrawalRecordsPage', () => {
  const loadHomeDashboard = vi.fn(async () => {})
  const dashboardRef = shallowRef<unknown>(createDashboardFrame())
  const mountPage = () =>
    (wrapper = mount(WithdrawalRecordsPage, {
      props: { embedded: true },
      global: { provide: { dashboard: dashboardRef, dashboardLoading: shallowRef(false), loadHomeDashboard } },
    }))

  it('loads page 1 at creation, pages by eight and sends the filters', async () => {
    answer = (params) => ok({ list: requests(8, Number(params.page) * 10), total: 17, page: params.page, limit: 3 })
    mountPage()
    expect(wrapper!.text()).toContain('正在加载提现记录...')
    await flushPromises()
    expect(loadHomeDashboard).toHaveBeenCalled()
    expect(listCalls()).toEqual([{ page: 1, limit: 8, start_date: '', end_date: '', pay_type: '', status: '', pay_status: '' }])
    expect(wrapper!.findAll('nav button').map((button) => button.text())).toEqual(['上一页', '1', '2', '3', '下一页'])

    await wrapper!.findAll('nav button')[1].trigger('click')
    await wrapper!.findAll('nav button')[3].trigger('click')
    await flushPromises()
    expect(listCalls().map((params) => params.page)).toEqual([1, 3])

    await wrapper!.find('select[name="approvalStatus"]').setValue('pending')
    await wrapper!.find('select[name="method"]').setValue('wechat')
    await wrapper!.find('form').trigger('submit')
    await flushPromises()
    expect(listCalls().slice(-1)[0]).toEqual({ page: 1, limit: 8, start_date: '', end_date: '', pay_type: 'wechat', status: '0', pay_status: '' })
  })

  it('follows the member: the requests and filters of the last member go at a change; the new member loads with their own token', async () => {
    localStorage.setItem('token', 'member-a')
    mountPage()
    await flushPromises()
    await wrapper!.find('select[name="method"]').setValue('wechat')
    await wrapper!.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper!.findAll('tbody tr')).toHaveLength(8)

    localStorage.removeItem('token')
    notifyLoginChanged()
    await flushPromises()
    expect(wrapper!.find('tbody').exists()).toBe(false)
    expect(wrapper!.text()).not.toContain('暂无符合条件的提现记录')

    localStorage.setItem('token', 'member-b')
    answer = () => ok({ list: requests(2), total: 2, page: 1, limit: 8 })
    notifyLoginChanged()
    await flushPromises()
    expect(wrapper!.findAll('tbody tr')).toHaveLength(2)
    expect(listCalls().slice(-1)[0]).toMatchObject({ page: 1, pay_type: '' })
    expect(headerOf(transport.seen[transport.seen.length - 1], 'Authorization')).toBe('member-b')
    localStorage.clear()
  })

  it.each([
    { name: 'a missing token', reply: { data: { code: 401, msg: '未登录' } } as FakeReply, text: '提现记录加载失败' },
    ...failedLoads('提现记录加载失败'),
  ])('a first load that meets $name toasts its text and shows the error state, never an empty list', async ({ reply, text }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    answer = () => reply
    mountPage()
    await flushPromises()
    expect(failToast).toHaveBeenLastCalledWith(text)
    expect(wrapper!.text()).toContain('提现记录加载失败')
    expect(wrapper!.text()).not.toContain('暂无符合条件的提现记录')

    answer = () => ok({ list: [], total: 0 })
    await wrapper!.findAll('button').find((button) => button.text() === '重新加载')!.trigger('click')
    await flushPromises()
    expect(wrapper!.text()).toContain('暂无符合条件的提现记录')
    warn.mockRestore()
  })

  it('while a filtered query runs the old rows say so and open nothing; a detail of the old list closes', async () => {
    const pending: Array<(reply: FakeReply) => void> = []
    mountPage()
    await flushPromises()
    const oldRows = wrapper!.findAll('tbody tr')
    expect(oldRows).toHaveLength(8)
    expect(wrapper!.find('[aria-busy="true"]').exists()).toBe(false)

    // A detail open from the list before, then a query (a page change works the same way).
    await oldRows[0].trigger('click')
    expect(wrapper!.find('.withdrawal-detail__body').exists()).toBe(true)
    answer = () => new Promise((resolve) => pending.push(resolve))
    await wrapper!.find('select[name="method"]').setValue('wechat')
    await wrapper!.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper!.find('.withdrawal-detail__body').exists()).toBe(false)
    expect(wrapper!.find('.records-table[aria-busy="true"]').exists()).toBe(true)
    expect(wrapper!.find('.records-table__busy').text()).toBe('正在加载提现记录...')

    await wrapper!.findAll('tbody tr')[2].trigger('click')
    expect(wrapper!.find('.withdrawal-detail__body').exists()).toBe(false)

    pending[0](ok({ list: requests(2, 50), total: 2, page: 1, limit: 8 }))
    await flushPromises()
    expect(wrapper!.find('[aria-busy="true"]').exists()).toBe(false)
    expect(wrapper!.find('.withdrawal-detail__body').exists()).toBe(false)
    await wrapper!.findAll('tbody tr')[1].trigger('click')
    expect(detailFields(wrapper!.find('.withdrawal-detail__body')).申请时间).toBe('t51')
  })

  it('total 0 shows neither table nor pager', async () => {
    answer = () => ok({ list: [], total: 0 })
    mountPage()
    await flushPromises()
    expect(wrapper!.find('table').exists()).toBe(false)
    expect(wrapper!.find('nav').exists()).toBe(false)
  })
})
