import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { showFailToast, showSuccessToast, showToast } from 'vant'
import { apiClient } from '@/api/client'
import { API_ORIGIN } from '@/api/config'
import { createDashboardFrame } from '@/api/mock'
import ImageUploader from '@/components/upload/ImageUploader.vue'
import { resetSystemSettingsStore } from '@/services/systemSettings'
import { WITHDRAWAL_DRAFT_STORAGE_KEY } from '@/services/withdrawalDraft'
import { WITHDRAWAL_UNKNOWN_STORAGE_KEY } from '@/services/withdrawalUnknown'
import WithdrawalPage from '@/views/withdrawal/WithdrawalPage.vue'
import { forgetCheckedPictures } from '@/composables/useCheckedPicture'
import { failedLoads } from './failedLoads'
import { picture } from './pictures'
import { headerOf, useTransport, type FakeReply } from './helpers'
import { MEMBER_A, MEMBER_B, storeMember, switchMember } from './members'
import { FakeIndexedDb } from './withdrawal-fakeIndexedDb'
import { serviceTimeText } from './withdrawal-serviceTime'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showSuccessToast: vi.fn(),
  showFailToast: vi.fn(),
  showToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
}))

const REJECTED = {
  id: 7,
  amount: 200,
  fee: 1.2,
  actual_amount: 198.8,
  pay_type: 'wechat',
  pay_type_text: '微信',
  real_name: '',
  pay_account: '',
  pay_qrcode: '/uploads/qr-7.png',
  status: 2,
  status_text: '已拒绝',
  pay_status: 0,
  pay_status_text: '未打款',
  reject_reason: '收款码无法识别',
  create_time_text: '2024-06-01 10:00:00',
}

interface ServiceState {
  balance: number
  recent: unknown[]
  withdrawReply: FakeReply
  overviewReply?: FakeReply
}

let service: ServiceState
let transport: ReturnType<typeof useTransport>
/** The addresses of the pictures the page checked before it showed them. */
let picturesAsked: string[] = []
const mounted: VueWrapper[] = []

function requestsTo(path: string) {
  return transport.seen.filter((config) => config.url === path)
}

/** The wallet reads and withdrawal requests in the order they went out. */
function walletAndWithdrawals(): string[] {
  return transport.seen.map((config) => config.url ?? '').filter((url) => url.startsWith('/api/wallet/'))
}

function bodyOf(config: { data?: unknown }): unknown {
  return typeof config.data === 'string' ? JSON.parse(config.data) : config.data
}

async function mountPage(): Promise<VueWrapper> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/earnings/withdraw', name: 'earnings-withdraw', component: { render: () => null } },
      { path: '/earnings/withdraw-records', name: 'earnings-withdraw-records', component: { render: () => null } },
    ],
  })
  await router.push('/earnings/withdraw')
  const wrapper = mount(WithdrawalPage, {
    props: { embedded: true, dashboard: createDashboardFrame(), loading: false },
    global: { plugins: [router] },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

/** A payee remembered for the member signed in at the start (A). */
function storeDraft(draft: Record<string, unknown>): void {
  localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify({ ...draft, updatedAt: '2024-06-01T00:00:00.000Z', phone: MEMBER_A.phone }))
}

const control = (wrapper: VueWrapper, field: string) => wrapper.find(`[data-field="${field}"]`)
const pictures = (wrapper: VueWrapper) => wrapper.findComponent(ImageUploader).props('modelValue') as string[]

async function chooseMethod(wrapper: VueWrapper, method: string): Promise<void> {
  await control(wrapper, 'method').setValue(method)
}

async function apply(wrapper: VueWrapper): Promise<void> {
  await wrapper.find('form').trigger('submit')
  await flushPromises()
}

async function confirm(wrapper: VueWrapper): Promise<void> {
  await wrapper.find('.withdrawal-confirm__submit').trigger('click')
  await flushPromises()
}

/**
 * A page with 张三's remembered Alipay payee whose request of 120 is confirmed while the service
 * holds its reply; `releaseSend` lets the success reply through.
 */
async function sendHeldRequest(): Promise<{ wrapper: VueWrapper; releaseSend: () => void }> {
  storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
  const wrapper = await mountPage()
  await control(wrapper, 'amount').setValue('120')
  await apply(wrapper)
  let release: () => void = () => {}
  service.withdrawReply = new Promise((resolve) => (release = () => resolve({ data: { code: 0, msg: 'ok', data: null } }))) as unknown as FakeReply
  await wrapper.find('.withdrawal-confirm__submit').trigger('click')
  return { wrapper, releaseSend: () => release() }
}

beforeEach(() => {
  localStorage.clear()
  storeMember(MEMBER_A)
  resetSystemSettingsStore()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  forgetCheckedPictures()
  picturesAsked = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (address: unknown) => {
      picturesAsked.push(String(address))
      return new Response(picture('png'), { status: 200, headers: { 'content-type': 'image/png' } })
    }),
  )
  service = { balance: 500, recent: [REJECTED], withdrawReply: { data: { code: 0, msg: 'ok', data: null } } }
  transport = useTransport(apiClient, (config) => {
    switch (config.url) {
      case '/api/wallet/overview':
        return service.overviewReply ?? { data: { code: 0, data: { balance: service.balance, recent_list: service.recent } } }
      case '/api/system/settings':
        return { data: { code: 0, data: { grouped: { earnings: { withdraw_min_amount: '100', withdraw_fee_rate: '0.005', withdraw_requirement: '每周一审核' } } } } }
      case '/api/wallet/withdraw':
        return service.withdrawReply
      default:
        return { status: 404, data: { code: 404, msg: '接口不存在' } }
    }
  })
})

afterEach(() => {
  vi.useRealTimers()
  while (mounted.length) mounted.pop()?.unmount()
  vi.mocked(showFailToast).mockClear()
  vi.mocked(showSuccessToast).mockClear()
  vi.mocked(showToast).mockClear()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('WithdrawalPage', () => {
  it('starts with the draft, the wallet and the settings', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    expect(requestsTo('/api/wallet/overview')[0]?.params).toEqual({ limit: 10 })
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥500.00')
    expect(wrapper.find('.withdrawal-view__subtitle').text()).toBe('每周一审核')
    expect((control(wrapper, 'realName').element as HTMLInputElement).value).toBe('张三')
    expect((control(wrapper, 'contact').element as HTMLInputElement).value).toBe('zs@pay.cn')
    // alipay hides the uploader
    expect(wrapper.findComponent(ImageUploader).exists()).toBe(false)
  })

  it('empties the picture list on the way wechat → alipay → wechat', async () => {
    const wrapper = await mountPage()
    await chooseMethod(wrapper, 'wechat')
    wrapper.findComponent(ImageUploader).vm.$emit('update:modelValue', ['/uploads/qr.png'])
    await flushPromises()
    expect(wrapper.findAll('.image-uploader__image')).toHaveLength(1)
    await chooseMethod(wrapper, 'alipay')
    await control(wrapper, 'contact').setValue('acc@pay.cn')
    await chooseMethod(wrapper, 'wechat')
    expect(pictures(wrapper)).toEqual([])
    expect(wrapper.findAll('.image-uploader__image')).toHaveLength(0)
    // and choosing wechat emptied the account
    await chooseMethod(wrapper, 'alipay')
    expect((control(wrapper, 'contact').element as HTMLInputElement).value).toBe('')
  })

  it('takes the picture error away once the receipt picture has arrived', async () => {
    const wrapper = await mountPage()
    await chooseMethod(wrapper, 'wechat')
    await apply(wrapper)
    const pictureError = () => wrapper.find('[data-field="receiptImages"] .withdrawal-view__error')
    expect(pictureError().text()).toBe('请至少上传一张收款码')
    wrapper.findComponent(ImageUploader).vm.$emit('update:modelValue', ['/uploads/qr.png'])
    await flushPromises()
    expect(pictureError().exists()).toBe(false)
    expect(pictures(wrapper)).toEqual(['/uploads/qr.png'])
  })

  it.each([
    [
      'wechat',
      { method: 'wechat', realName: '李四', contact: 'typed-earlier@pay.cn', receiptImages: ['/uploads/qr.png'] },
      { amount: '120', pay_type: 'wechat', real_name: '李四', pay_account: '', pay_qrcode: '/uploads/qr.png' },
    ],
    [
      'alipay',
      { method: 'alipay', realName: '王五', contact: 'ww@pay.cn', receiptImages: ['/uploads/qr.png'] },
      { amount: '120', pay_type: 'alipay', real_name: '王五', pay_account: 'ww@pay.cn', pay_qrcode: '' },
    ],
  ])('a %s request carries only its own payee field, then the payee stays and the wallet reloads', async (_method, draft, body) => {
    // pictures in the local copy stand for a draft saved without IndexedDB
    storeDraft(draft)
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('120')
    await apply(wrapper)
    expect(wrapper.find('.withdrawal-confirm').isVisible()).toBe(true)
    await confirm(wrapper)

    const sent = requestsTo('/api/wallet/withdraw')
    expect(sent).toHaveLength(1)
    expect(JSON.stringify(bodyOf(sent[0]))).toBe(JSON.stringify(body))
    expect(showSuccessToast).toHaveBeenCalledWith('提现申请已提交')
    // the wallet at the start, read afresh just before the request, and after it
    expect(walletAndWithdrawals()).toEqual(['/api/wallet/overview', '/api/wallet/overview', '/api/wallet/withdraw', '/api/wallet/overview'])
    expect((control(wrapper, 'amount').element as HTMLInputElement).value).toBe('')
    expect(control(wrapper, 'method').element).toHaveProperty('value', draft.method)
    expect(JSON.parse(localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY) ?? '[]')[0]).toMatchObject({
      method: body.pay_type,
      realName: body.real_name,
      contact: body.pay_account,
      receiptImages: body.pay_qrcode ? [body.pay_qrcode] : [],
    })
    expect(wrapper.find('.withdrawal-confirm').exists() && wrapper.find('.withdrawal-confirm').isVisible()).toBe(false)
  })

  it('shows the fee estimate with the service fee rate', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('125')
    await apply(wrapper)
    const rows = wrapper.findAll('.withdrawal-confirm__row').map((row) => [row.find('dt').text(), row.find('dd').text()])
    expect(rows).toEqual([
      ['提现金额', '￥125.00'],
      ['提现方式', '支付宝'],
      ['真实姓名', '张三'],
      ['提现账号', 'zs@pay.cn'],
      // rate 0.005 from the settings: 0.625 and 124.375 are exact, and their ties go up
      ['手续费', '￥0.63'],
      ['实际到账', '￥124.38'],
    ])
  })

  it('refuses an incomplete form with the field texts and one toast', async () => {
    const wrapper = await mountPage()
    // The engine's own checks stay off: ours word every input.
    expect((wrapper.find('form').element as HTMLFormElement).noValidate).toBe(true)
    await control(wrapper, 'amount').setValue('99')
    await apply(wrapper)
    expect(showFailToast).toHaveBeenCalledWith('请先完整填写提现信息')
    expect(wrapper.findAll('.withdrawal-view__error').map((error) => error.text())).toEqual(['最低提现金额为100元', '请选择提现方式', '请输入真实姓名'])
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(0)
    // a field change clears that field's error only
    await control(wrapper, 'realName').setValue('张三')
    expect(wrapper.findAll('.withdrawal-view__error').map((error) => error.text())).toEqual(['最低提现金额为100元', '请选择提现方式'])
  })

  it('keeps the dialog and the form when the service refuses the request', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    service.withdrawReply = { data: { code: 400, msg: '今日提现次数已用完' } }
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    await confirm(wrapper)
    expect(showFailToast).toHaveBeenCalledWith('今日提现次数已用完')
    expect(wrapper.find('.withdrawal-confirm').isVisible()).toBe(true)
    expect((control(wrapper, 'amount').element as HTMLInputElement).value).toBe('150')
    expect(localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY)).toContain('2024-06-01')
  })

  const UNKNOWN = '提现结果未知，请稍后在提现记录中确认'
  /** The request of 150 as the service lists it once it took it. */
  const PENDING = { ...REJECTED, id: 8, amount: 150, pay_type: 'alipay', pay_type_text: '支付宝', real_name: '张三', pay_account: 'zs@pay.cn', status: 0, status_text: '待审核' }
  const value = (wrapper: VueWrapper, field: string) => (control(wrapper, field).element as HTMLInputElement).value
  const dialogShown = (wrapper: VueWrapper) => wrapper.find('.withdrawal-confirm__submit').exists() && wrapper.find('.withdrawal-confirm__submit').isVisible()

  /** 张三's page with a request of 150 confirmed and answered with `reply`. */
  async function sendWith(reply: FakeReply): Promise<VueWrapper> {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    service.withdrawReply = reply
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    await confirm(wrapper)
    return wrapper
  }

  it.each<{ name: string; reply: FakeReply }>([
    { name: 'a time-out', reply: { networkError: 'timeout of 60000ms exceeded' } },
    { name: 'a cut connection', reply: { networkError: 'Network Error' } },
    { name: 'a page that is not the service reply', reply: { data: '<!doctype html><html><body>gateway</body></html>' } },
    { name: 'an HTTP 502 page', reply: { status: 502, data: '<html>Bad Gateway</html>' } },
    { name: 'HTTP 500 with the envelope', reply: { status: 500, data: { code: 500, msg: '服务器开小差了' } } },
    { name: 'HTTP 503 with the envelope', reply: { status: 503, data: { code: 503, msg: '服务繁忙，请稍后再试' } } },
  ])('after $name the outcome stays unknown until the wallet lists the request; the usual two presses send nothing meanwhile', async ({ reply }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    // An earlier request just like it is listed already: it settles nothing.
    const EARLIER = { ...PENDING, id: 6, status: 1, status_text: '已通过' }
    service.recent = [EARLIER, REJECTED]
    const wrapper = await sendWith(reply)

    expect(showToast).toHaveBeenCalledWith(expect.objectContaining({ message: UNKNOWN }))
    expect(showFailToast).not.toHaveBeenCalledWith(expect.stringMatching(/网络请求异常|提现申请提交失败/))
    expect(dialogShown(wrapper)).toBe(false)
    const notice = wrapper.find('.withdrawal-view__unknown')
    expect(notice.text()).toContain('上一笔提现（¥150，支付宝，11:55）结果未知')
    expect(notice.text()).toContain('查看提现记录')
    expect(notice.text()).toContain('上一笔仍可能到账')

    // The wallet read at once does not list it yet: the member presses as usual, nothing goes out.
    for (let press = 0; press < 3; press += 1) {
      await apply(wrapper)
      await confirm(wrapper)
    }
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)
    expect(dialogShown(wrapper)).toBe(false)
    expect([value(wrapper, 'amount'), value(wrapper, 'realName'), value(wrapper, 'contact')]).toEqual(['150', '张三', 'zs@pay.cn'])

    // Checked again at 5 s and 15 s; the service lists it by then and the page shows it once.
    const reads = requestsTo('/api/wallet/overview').length
    await vi.advanceTimersByTimeAsync(5_000)
    expect(requestsTo('/api/wallet/overview')).toHaveLength(reads + 1)
    expect(wrapper.find('.withdrawal-view__unknown').exists()).toBe(true)
    service.balance = 350
    service.recent = [{ ...PENDING, create_time_text: serviceTimeText(Date.now() - 3_000) }, EARLIER, REJECTED]
    await vi.advanceTimersByTimeAsync(10_000)
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__unknown').exists()).toBe(false)
    expect(showSuccessToast).toHaveBeenCalledWith('上一笔提现已提交成功')
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥350.00')
    expect(wrapper.findAll('.withdrawal-view__record').filter((row) => row.text().includes('待审核'))).toHaveLength(1)
    expect(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY)).toBe('[]')
    // No further checks once it is settled.
    await vi.advanceTimersByTimeAsync(600_000)
    expect(requestsTo('/api/wallet/overview')).toHaveLength(reads + 2)

    // Settled, it ends like an accepted request: the amount is gone, the payee stays, and the
    // usual two presses send nothing more.
    expect([value(wrapper, 'amount'), value(wrapper, 'realName'), value(wrapper, 'contact')]).toEqual(['', '张三', 'zs@pay.cn'])
    service.withdrawReply = { data: { code: 0, msg: 'ok', data: null } }
    await apply(wrapper)
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)
    expect(wrapper.find('.withdrawal-view__error').text()).toBe('请输入提现金额')

    // A new amount goes out on the usual two presses.
    await control(wrapper, 'amount').setValue('100')
    await apply(wrapper)
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
  })

  /** 张三's request of 150 as the service lists it: created `createdAtMs` (UTC), on the service's clock. */
  const listedRequest = (id: number, createdAtMs: number) => ({ ...PENDING, id, create_time_text: serviceTimeText(createdAtMs) })
  const noticeText = (wrapper: VueWrapper) => (wrapper.find('.withdrawal-view__unknown-text').exists() ? wrapper.find('.withdrawal-view__unknown-text').text() : '')

  it('a request of the same amount created before the send settles nothing: one the page never showed, one listed only later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    // Sent from another device after the page read the wallet: the page never showed it.
    const otherDevice = listedRequest(20, Date.now() - 20_000)
    service.recent = [otherDevice, REJECTED]
    service.withdrawReply = { networkError: 'timeout of 60000ms exceeded' }
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    await confirm(wrapper)
    expect(noticeText(wrapper)).toContain('¥150，支付宝')

    // The service lists one more of the same amount, created two minutes before the send.
    service.recent = [otherDevice, listedRequest(21, Date.now() - 120_000), REJECTED]
    await vi.advanceTimersByTimeAsync(15_000)
    expect(requestsTo('/api/wallet/overview').length).toBeGreaterThanOrEqual(4)
    expect(noticeText(wrapper)).toContain('¥150，支付宝')
    expect(showSuccessToast).not.toHaveBeenCalled()

    // Its own request: created after the send.
    service.recent = [listedRequest(22, Date.now() - 5_000), otherDevice, listedRequest(21, Date.now() - 135_000), REJECTED]
    await vi.advanceTimersByTimeAsync(15_000)
    expect(noticeText(wrapper)).toBe('')
    expect(showSuccessToast).toHaveBeenCalledWith('上一笔提现已提交成功')
  })

  it('two requests of unknown outcome are each kept and named until each is settled by a request of its own', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    const wrapper = await sendWith({ networkError: 'timeout of 60000ms exceeded' })
    const firstSent = Date.now()
    await vi.advanceTimersByTimeAsync(70_000)
    // Sent anyway, and that one ends unknown too.
    await wrapper.find('.withdrawal-view__unknown-anyway').trigger('click')
    await flushPromises()
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    expect(noticeText(wrapper)).toContain('2笔提现（¥150，支付宝，11:55；¥150，支付宝，11:56）结果未知')
    expect(JSON.parse(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY) ?? '[]')[0].requests).toHaveLength(2)

    // The first shows up in the wallet: it settles the first only.
    service.recent = [listedRequest(8, firstSent + 2_000), REJECTED]
    await vi.advanceTimersByTimeAsync(5_000)
    expect(noticeText(wrapper)).toContain('上一笔提现（¥150，支付宝，11:56）结果未知')
    expect(wrapper.find('.withdrawal-view__submit').attributes('disabled')).toBeDefined()

    // The second's own request settles it.
    service.recent = [listedRequest(9, Date.now() - 3_000), listedRequest(8, firstSent + 2_000), REJECTED]
    await vi.advanceTimersByTimeAsync(10_000)
    expect(noticeText(wrapper)).toBe('')
    expect(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY)).toBe('[]')
    expect(value(wrapper, 'amount')).toBe('')
  })

  it('a request sent anyway and accepted leaves the earlier one unknown until a request of its own is listed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    const wrapper = await sendWith({ networkError: 'timeout of 60000ms exceeded' })
    const firstSent = Date.now()
    await vi.advanceTimersByTimeAsync(70_000)
    // The service takes the one sent anyway and lists it at once, like the first in every field.
    Object.defineProperty(service, 'withdrawReply', {
      configurable: true,
      get: () => {
        service.recent = [listedRequest(9, Date.now()), ...service.recent]
        return { data: { code: 0, msg: 'ok', data: null } }
      },
    })
    await wrapper.find('.withdrawal-view__unknown-anyway').trigger('click')
    await flushPromises()
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    expect(showSuccessToast).toHaveBeenCalledWith('提现申请已提交')
    const stillOpen = async () => {
      expect(noticeText(wrapper)).toContain('上一笔提现（¥150，支付宝，11:55）结果未知')
      expect(wrapper.find('.withdrawal-view__submit').attributes('disabled')).toBeDefined()
      expect(showSuccessToast).not.toHaveBeenCalledWith('上一笔提现已提交成功')
      await control(wrapper, 'amount').setValue('150')
      await apply(wrapper)
      await confirm(wrapper)
      expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    }
    // Read right after the send, and again on the schedule: its request is listed, the first's is not.
    await stillOpen()
    const reads = requestsTo('/api/wallet/overview').length
    await vi.advanceTimersByTimeAsync(60_000)
    expect(requestsTo('/api/wallet/overview').length).toBeGreaterThan(reads)
    await stillOpen()
    expect(JSON.parse(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY) ?? '[]')[0].requests).toMatchObject([{ sentAt: new Date(firstSent).toISOString() }])

    // The first one's own request settles it.
    service.recent = [listedRequest(8, firstSent + 2_000), ...service.recent]
    await vi.advanceTimersByTimeAsync(60_000)
    expect(noticeText(wrapper)).toBe('')
    expect(showSuccessToast).toHaveBeenCalledWith('上一笔提现已提交成功')
    expect(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY)).toBe('[]')
  })

  it('a request sent anyway and taken after a change of member settles none of the sender\'s unknown ones', async () => {
    const wrapper = await sendWith({ networkError: 'Network Error' })
    await wrapper.find('.withdrawal-view__unknown-anyway').trigger('click')
    await flushPromises()
    let release: () => void = () => {}
    service.withdrawReply = new Promise((resolve) => (release = () => resolve({ data: { code: 0, msg: 'ok', data: null } }))) as unknown as FakeReply
    await wrapper.find('.withdrawal-confirm__submit').trigger('click')
    await flushPromises()
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    switchMember(MEMBER_B)
    release()
    await flushPromises()
    // The sender comes back; the service lists the request sent anyway only.
    service.recent = [listedRequest(9, Date.now()), REJECTED]
    switchMember(MEMBER_A)
    await flushPromises()
    expect(noticeText(wrapper)).toContain('上一笔提现（¥150，支付宝')
    expect(showSuccessToast).not.toHaveBeenCalledWith('上一笔提现已提交成功')
  })

  it('a check on the schedule joins a slow wallet load instead of throwing its good reply away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    const first = await sendWith({ networkError: 'timeout of 60000ms exceeded' })
    first.unmount()
    mounted.length = 0
    // A new page for the member: its first wallet read is slow, and any further read fails.
    let releaseSlow: () => void = () => {}
    const slow = new Promise((resolve) => (releaseSlow = () => resolve({ data: { code: 0, data: { balance: 500, recent_list: [REJECTED] } } })))
    let reads = 0
    service.overviewReply = undefined
    transport = useTransport(apiClient, (config) => {
      if (config.url !== '/api/wallet/overview') return { data: { code: 0, data: {} } }
      reads += 1
      return reads === 1 ? (slow as Promise<FakeReply>) : { status: 500, data: '' }
    })
    const wrapper = await mountPage()
    await vi.advanceTimersByTimeAsync(15_000)
    releaseSlow()
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥500.00')
    expect(wrapper.text()).not.toContain('提现页面加载失败')
    expect(noticeText(wrapper)).toContain('¥150，支付宝')
  })

  it('nothing goes out when the wallet cannot be read just before the request', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    service.overviewReply = { networkError: 'Network Error' }
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(0)
    expect(showFailToast).toHaveBeenCalledWith('网络请求异常')
    expect(dialogShown(wrapper)).toBe(true)
    expect(wrapper.find('.withdrawal-view__unknown').exists()).toBe(false)
    service.overviewReply = undefined
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)
    expect(showSuccessToast).toHaveBeenCalledWith('提现申请已提交')
  })

  it.each<{ name: string; reply: FakeReply; kept: boolean }>([
    { name: 'a refusal', reply: { data: { code: 400, msg: '今日提现次数已用完' } }, kept: false },
    { name: 'an acceptance', reply: { data: { code: 0, msg: 'ok', data: null } }, kept: false },
    { name: 'a 503', reply: { status: 503, data: { code: 503, msg: '服务繁忙' } }, kept: true },
    { name: 'a time-out', reply: { networkError: 'timeout of 60000ms exceeded' }, kept: true },
  ])('$name landing after a change of member: kept as unknown for the sender $kept', async ({ reply, kept }) => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    let release: () => void = () => {}
    service.withdrawReply = new Promise((resolve) => (release = () => resolve(reply))) as unknown as FakeReply
    await wrapper.find('.withdrawal-confirm__submit').trigger('click')
    await flushPromises()
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)
    switchMember(MEMBER_B)
    release()
    await flushPromises()
    const stored = JSON.parse(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY) ?? '[]') as Array<{ phone: string }>
    expect(stored.some((record) => record.phone === MEMBER_A.phone)).toBe(kept)
    expect(wrapper.find('.withdrawal-view__unknown').exists()).toBe(false)
    expect(showFailToast).not.toHaveBeenCalled()
  })

  it('says a check is under way only while the wallet is read on its schedule', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(new Date(2024, 5, 1, 11, 55, 30))
    const wrapper = await sendWith({ networkError: 'timeout of 60000ms exceeded' })
    const notice = () => wrapper.find('.withdrawal-view__unknown-text').text()
    expect(notice()).toBe('上一笔提现（¥150，支付宝，11:55）结果未知，可能已提交成功。正在向服务核对，核对完成前请勿重复提交。')
    const reads = requestsTo('/api/wallet/overview').length
    await vi.advanceTimersByTimeAsync(599_000)
    expect(notice()).toContain('正在向服务核对')
    // The last read of the schedule lists nothing new: the check has ended, the outcome is still unknown.
    await vi.advanceTimersByTimeAsync(1_000)
    await flushPromises()
    expect(requestsTo('/api/wallet/overview')).toHaveLength(reads + 13)
    expect(notice()).toBe('上一笔提现（¥150，支付宝，11:55）结果未知，可能已提交成功。请在提现记录中核对，核对完成前请勿重复提交。')
    await vi.advanceTimersByTimeAsync(600_000)
    expect(requestsTo('/api/wallet/overview')).toHaveLength(reads + 13)
    expect(wrapper.find('.withdrawal-view__submit').attributes('disabled')).toBeDefined()
  })

  it.each<{ name: string; reply: FakeReply }>([
    { name: 'HTTP 200 with a failure code', reply: { data: { code: 400, msg: '今日提现次数已用完' } } },
    { name: 'HTTP 400 with a failure code', reply: { status: 400, data: { code: 400, msg: '今日提现次数已用完' } } },
  ])('after $name the request is refused: the dialog stays armed and nothing is kept as unknown', async ({ reply }) => {
    const wrapper = await sendWith(reply)
    const reads = requestsTo('/api/wallet/overview').length
    expect(showFailToast).toHaveBeenCalledWith('今日提现次数已用完')
    expect(dialogShown(wrapper)).toBe(true)
    expect(wrapper.find('.withdrawal-view__unknown').exists()).toBe(false)
    expect(showToast).not.toHaveBeenCalledWith(expect.objectContaining({ message: UNKNOWN }))
    expect(value(wrapper, 'amount')).toBe('150')
    expect(localStorage.getItem(WITHDRAWAL_UNKNOWN_STORAGE_KEY)).toBeNull()
    service.withdrawReply = { data: { code: 0, msg: 'ok', data: null } }
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    // read afresh before the request and after it
    expect(requestsTo('/api/wallet/overview')).toHaveLength(reads + 2)
  })

  it('sends anyway only on the member\'s own choice, in words that say the first may still be paid', async () => {
    const wrapper = await sendWith({ networkError: 'timeout of 60000ms exceeded' })
    service.withdrawReply = { data: { code: 0, msg: 'ok', data: null } }
    await wrapper.find('.withdrawal-view__unknown-anyway').trigger('click')
    await flushPromises()
    expect(dialogShown(wrapper)).toBe(true)
    expect(wrapper.find('.withdrawal-confirm__warning').text()).toContain('两笔提现可能都会打款')
    expect(wrapper.find('.withdrawal-confirm__submit').text()).toBe('仍然提交')
    // Closing the dialog takes the choice back: the usual presses send nothing again.
    await wrapper.find('.withdrawal-confirm__cancel').trigger('click')
    await flushPromises()
    await apply(wrapper)
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)

    await wrapper.find('.withdrawal-view__unknown-anyway').trigger('click')
    await flushPromises()
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(2)
    expect(showSuccessToast).toHaveBeenCalledWith('提现申请已提交')
    // The one sent anyway was accepted; the first may still be paid.
    expect(wrapper.find('.withdrawal-view__unknown').text()).toContain('上一笔提现（¥150，支付宝')
  })

  it('holds the unknown request when storage refuses to keep it, through a refresh too', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    service.withdrawReply = { networkError: 'Network Error' }
    const wrapper = await mountPage()
    await control(wrapper, 'amount').setValue('150')
    await apply(wrapper)
    const refuse = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    await confirm(wrapper)
    await wrapper.find('.withdrawal-view__refresh').trigger('click')
    await flushPromises()
    refuse.mockRestore()
    expect(wrapper.find('.withdrawal-view__unknown').text()).toContain('¥150，支付宝')
    await apply(wrapper)
    await confirm(wrapper)
    expect(requestsTo('/api/wallet/withdraw')).toHaveLength(1)
  })

  it('keeps the unknown request for its member across a new page and a change of member', async () => {
    const first = await sendWith({ networkError: 'Network Error' })
    await first.find('.withdrawal-view__unknown-records').trigger('click')
    await flushPromises()
    first.unmount()
    mounted.length = 0

    const again = await mountPage()
    expect(again.find('.withdrawal-view__unknown').text()).toContain('¥150，支付宝')
    switchMember(MEMBER_B)
    await flushPromises()
    expect(again.find('.withdrawal-view__unknown').exists()).toBe(false)
    switchMember(MEMBER_A)
    await flushPromises()
    expect(again.find('.withdrawal-view__unknown').text()).toContain('¥150，支付宝')
  })

  it.each([
    ['the refresh button', (wrapper: VueWrapper) => wrapper.find('.withdrawal-view__refresh').trigger('click')],
    [
      '"重新加载" after a failed load',
      async (wrapper: VueWrapper) => {
        service.overviewReply = { status: 500, data: '' }
        await wrapper.find('.withdrawal-view__refresh').trigger('click')
        await flushPromises()
        expect(wrapper.find('.withdrawal-page__retry').exists()).toBe(true)
        service.overviewReply = undefined
        await wrapper.find('.withdrawal-page__retry').trigger('click')
      },
    ],
  ])('%s reloads the wallet and keeps what the member typed', async (_name, reload) => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    await chooseMethod(wrapper, 'wechat')
    wrapper.findComponent(ImageUploader).vm.$emit('update:modelValue', ['/uploads/qr.png'])
    await control(wrapper, 'amount').setValue('300')
    await control(wrapper, 'realName').setValue('另一个人')
    service.balance = 420
    await reload(wrapper)
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥420.00')
    expect([value(wrapper, 'amount'), value(wrapper, 'method'), value(wrapper, 'realName')]).toEqual(['300', 'wechat', '另一个人'])
    expect(pictures(wrapper)).toEqual(['/uploads/qr.png'])
  })

  it('keeps what the member typed while the draft was still being read', async () => {
    const idb = new FakeIndexedDb()
    vi.stubGlobal('indexedDB', idb)
    const release = idb.hold()
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    expect(wrapper.attributes('data-draft-filled')).toBe('false')
    await control(wrapper, 'amount').setValue('300')
    await control(wrapper, 'realName').setValue('李四')
    release()
    await vi.waitFor(() => expect(wrapper.attributes('data-draft-filled')).toBe('true'))
    // typed fields stay; the untouched ones come from the draft
    expect([value(wrapper, 'amount'), value(wrapper, 'realName'), value(wrapper, 'method'), value(wrapper, 'contact')]).toEqual(['300', '李四', 'alipay', 'zs@pay.cn'])
  })

  it('a row and a detail without the service\'s method text show the method\'s own label', async () => {
    service.recent = [{ ...REJECTED, pay_type_text: '' }, { ...REJECTED, id: 6, pay_type: 'alipay', pay_type_text: '' }]
    const wrapper = await mountPage()
    expect(wrapper.findAll('.withdrawal-view__chip').map((chip) => chip.text())).toEqual(['微信', '支付宝'])
    await wrapper.find('.withdrawal-view__record').trigger('click')
    const method = wrapper.findAll('.withdrawal-detail__tile').find((tile) => tile.find('dt').text() === '提现方式')
    expect(method?.find('dd').text()).toBe('微信')
  })

  it('opens the detail of a rejected request with its reason and receipt picture', async () => {
    const wrapper = await mountPage()
    const row = wrapper.find('.withdrawal-view__record')
    expect(row.find('.withdrawal-view__badge').text()).toBe('已拒绝')
    expect(row.find('.withdrawal-view__badge').classes()).toContain('withdrawal-view__badge--danger')
    expect(row.text()).toContain('未填写真实姓名')
    await row.trigger('click')
    const detail = wrapper.find('.withdrawal-detail')
    expect(detail.isVisible()).toBe(true)
    const tiles = Object.fromEntries(detail.findAll('.withdrawal-detail__tile').map((tile) => [tile.find('dt').text(), tile.find('dd').text()]))
    expect(tiles).toEqual({
      提现金额: '￥200.00',
      手续费: '￥1.20',
      实际到账: '￥198.80',
      提现方式: '微信',
      真实姓名: '暂无',
      提现账号: '暂无',
      申请时间: '2024-06-01 10:00:00',
      审批状态: '已拒绝',
      打款状态: '未打款',
    })
    // The receipt is shown once its header was checked, from the bytes that were checked.
    await vi.waitFor(() => expect(detail.find('img.withdrawal-detail__picture').exists()).toBe(true))
    expect(picturesAsked).toEqual([`${API_ORIGIN}/uploads/qr-7.png`])
    expect(detail.find('img.withdrawal-detail__picture').attributes('src')).toMatch(/^blob:/)
    expect(detail.find('.withdrawal-detail__section--reject').text()).toBe('拒绝原因收款码无法识别')
    await detail.find('.withdrawal-detail__close').trigger('click')
    await flushPromises()
    expect(wrapper.find('.withdrawal-detail__body').exists()).toBe(false)
  })

  it.each(failedLoads('提现数据加载失败'))('a wallet load that meets $name shows the error state with its toast, never ￥0.00; "重新加载" loads again', async ({ reply, text }) => {
    service.overviewReply = reply
    const wrapper = await mountPage()
    expect(wrapper.find('.van-empty__description').text()).toBe('提现页面加载失败')
    expect(wrapper.text()).not.toContain('￥0.00')
    expect(showFailToast).toHaveBeenCalledWith(text)
    service.overviewReply = undefined
    await wrapper.find('.withdrawal-page__retry').trigger('click')
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥500.00')
  })

  it('with a send and a refresh overlapping, only the newest wallet load applies', async () => {
    const { wrapper, releaseSend } = await sendHeldRequest()
    // A refresh whose wallet reply is slow and carries the balance from before the send.
    let releaseOld: () => void = () => {}
    service.overviewReply = new Promise((resolve) => (releaseOld = () => resolve({ data: { code: 0, data: { balance: 500, recent_list: [REJECTED] } } }))) as unknown as FakeReply
    await wrapper.find('.withdrawal-view__refresh').trigger('click')
    await flushPromises()

    service.overviewReply = { data: { code: 0, data: { balance: 380, recent_list: [{ ...REJECTED, id: 8, amount: 120, status: 0, status_text: '待审核' }, REJECTED] } } }
    releaseSend()
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥380.00')
    releaseOld()
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥380.00')
    expect(wrapper.findAll('.withdrawal-view__record')).toHaveLength(2)
  })

  it('follows the member: the form and the wallet go at once, the new member gets their own', async () => {
    storeDraft({ method: 'alipay', realName: '张三', contact: 'zs@pay.cn' })
    const wrapper = await mountPage()
    expect((control(wrapper, 'realName').element as HTMLInputElement).value).toBe('张三')

    // Sign-out: the page drops everything of the member; their remembered payee stays theirs.
    switchMember(null)
    await flushPromises()
    expect(wrapper.text()).not.toContain('￥500.00')
    expect(wrapper.text()).not.toContain('张三')
    expect(wrapper.find('.withdrawal-view').exists()).toBe(false)

    service.balance = 66
    service.recent = []
    switchMember(MEMBER_B)
    await flushPromises()
    expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥66.00')
    expect(headerOf(requestsTo('/api/wallet/overview').slice(-1)[0], 'Authorization')).toBe('member-b')
    for (const field of ['amount', 'method', 'realName', 'contact']) expect((control(wrapper, field).element as HTMLInputElement).value).toBe('')

    // A signs in again and finds the payee they entered.
    switchMember(MEMBER_A)
    await flushPromises()
    expect((control(wrapper, 'realName').element as HTMLInputElement).value).toBe('张三')
    expect((control(wrapper, 'contact').element as HTMLInputElement).value).toBe('zs@pay.cn')
  })

  it('a request of the last member that completes after the change remembers no payee for the next', async () => {
    const { wrapper, releaseSend } = await sendHeldRequest()

    localStorage.removeItem(WITHDRAWAL_DRAFT_STORAGE_KEY)
    switchMember(MEMBER_B)
    releaseSend()
    await flushPromises()
    expect(localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY)).toBeNull()
    expect((control(wrapper, 'realName').element as HTMLInputElement).value).toBe('')
    expect(showSuccessToast).not.toHaveBeenCalled()
  })
})
