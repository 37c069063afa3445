import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent, nextTick } from 'vue'
import { showFailToast, showSuccessToast, showToast } from 'vant'
import type { InternalAxiosRequestConfig } from 'axios'
import { apiClient } from '@/api/client'
import { onClientNotice } from '@/api/clientEvents'
import { MALFORMED_ACCOUNTS_TEXT } from '@/api/accounts'
import { notifyLoginChanged } from '@/services/pageEvents'
import { copyText } from '@/utils/clipboard'
import AccountsContent from '@/views/accounts/AccountsContent.vue'
import AccountsPageView from '@/views/accounts/AccountsPageView.vue'
import { failedLoads } from './failedLoads'
import { headerOf, useTransport, type FakeReply } from './helpers'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showSuccessToast: vi.fn(),
  showFailToast: vi.fn(),
}))
vi.mock('@/utils/clipboard', () => ({ copyText: vi.fn(async () => {}) }))

const toast = vi.mocked(showToast)
const successToast = vi.mocked(showSuccessToast)
const failToast = vi.mocked(showFailToast)
const copy = vi.mocked(copyText)

/** 14 accounts: ids 1..14, a mainland number each, every fourth one expired (status 0). */
const STORED = Array.from({ length: 14 }, (_, index) => ({
  id: index + 1,
  account_phone: index === 1 ? 'ACC-02' : `138001380${String(index).padStart(2, '0')}`,
  status: index % 4 === 3 ? 0 : 1,
  total_earnings_amount: `${index}.50`,
  activate_time_text: `2024-06-${String(index + 1).padStart(2, '0')}`,
}))

type Answer = (config: InternalAxiosRequestConfig) => FakeReply | Promise<FakeReply> | undefined
let override: Answer | null
let transport: ReturnType<typeof useTransport>
let router: Router
let wrapper: VueWrapper | null = null

const ok = (data: unknown = null): FakeReply => ({ data: { code: 0, data } })
const requests = (path: string) => transport.seen.filter((config) => config.url === path)
const pagesAsked = () => requests('/api/streaming/myAccounts').map((config) => config.params.page)
const bodyOf = (config: InternalAxiosRequestConfig) => (config.data === undefined ? undefined : JSON.parse(config.data))

function pageReply(config: InternalAxiosRequestConfig): FakeReply {
  const { page, limit } = config.params
  // The member is back at the top when the list starts over from its first page.
  if (page === 1) scrolledPx = 0
  return ok({ list: STORED.slice((page - 1) * limit, page * limit), total: STORED.length })
}

// Where the kit's list sees the end of the cards: this many pixels per card below the top of the
// window (768 px high here), less what the member has scrolled. Far below by default, so that only
// scrolling asks for more.
let cardHeightPx = 1000
let scrolledPx = 0

beforeEach(() => {
  vi.clearAllMocks()
  localStorage.setItem('token', 'member-token')
  cardHeightPx = 1000
  scrolledPx = 0
  const measure = HTMLElement.prototype.getBoundingClientRect
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    if (!this.classList.contains('van-list__placeholder')) return measure.call(this)
    const bottom = document.querySelectorAll('.accounts-page__card').length * cardHeightPx - scrolledPx
    return { top: bottom, bottom, left: 0, right: 0, width: 0, height: 0, x: 0, y: bottom, toJSON: () => ({}) } as DOMRect
  })
  override = null
  transport = useTransport(apiClient, (config) => {
    const answer = override?.(config)
    if (answer) return answer
    return config.url === '/api/streaming/myAccounts' ? pageReply(config) : ok()
  })
  const Blank = defineComponent({ render: () => null })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/accounts', name: 'accounts', component: Blank },
      { path: '/earnings/records', name: 'earnings-records', component: Blank },
    ],
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function mountView(props: Record<string, unknown> = { dashboard: {}, loading: false }) {
  await router.push('/accounts')
  wrapper = mount(AccountsContent, { props, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const cards = () => wrapper!.findAll('.accounts-page__card')
const card = (id: number) => wrapper!.find(`.accounts-page__card[data-account-id="${id}"]`)
const footer = () => wrapper!.find('.accounts-page__footer').text()
const toolButton = (name: string) => wrapper!.findAll('.accounts-page__tool').find((button) => button.text() === name)!
const codeInputs = () => [...document.querySelectorAll<HTMLInputElement>('.accounts-add-dialog__input')]
const tick = async (id: number) => {
  await card(id).find('input[type="checkbox"]').setValue(true)
}

/**
 * Scrolls the card area to the end of the cards shown now. Without the page's style sheet the
 * kit's list listens on the window rather than on the card area, so the window hears it too.
 */
async function scrollStage() {
  scrolledPx = cards().length * cardHeightPx
  await wrapper!.find('.accounts-page__stage').trigger('scroll')
  window.dispatchEvent(new Event('scroll'))
  await flushPromises()
}

describe('AccountsContent', () => {
  it('shows the loading indicator, then six cards with masked numbers, status and amount', async () => {
    let release!: (reply: FakeReply) => void
    override = (config) => (config.url === '/api/streaming/myAccounts' ? new Promise<FakeReply>((resolve) => (release = resolve)) : undefined)
    await mountView()
    expect(wrapper!.text()).toContain('正在加载账号列表...')
    expect(wrapper!.find('.accounts-page').exists()).toBe(false)
    release(pageReply(requests('/api/streaming/myAccounts')[0]))
    await flushPromises()

    expect(requests('/api/streaming/myAccounts')[0].params).toEqual({ page: 1, limit: 6 })
    expect(cards()).toHaveLength(6)
    expect(card(1).find('.accounts-page__code').text()).toBe('138****8000')
    expect(card(2).find('.accounts-page__code').text()).toBe('ACC-02')
    expect(card(1).find('.accounts-page__status').classes()).toContain('accounts-page__status--online')
    expect(card(4).find('.accounts-page__status').text()).toBe('失效')
    expect(card(4).find('.accounts-page__status').classes()).toContain('accounts-page__status--disabled')
    expect(card(3).find('.accounts-page__amount').text()).toBe('2.50')
    expect(card(3).find('.accounts-page__activated').text()).toBe('激活时间：2024-06-03')
    expect(wrapper!.find('.accounts-page__line').text()).toBe('当前共 6 个已加载账号，支持批量启用、停用、激活和状态修改。')
    expect(footer()).toBe('下拉可继续加载更多账号')
  })

  it('the waiting dashboard holds the list back; no dashboard record offers a reload', async () => {
    await mountView({ dashboard: {}, loading: true })
    expect(wrapper!.text()).toContain('正在加载账号列表...')
    await wrapper!.setProps({ dashboard: null, loading: false })
    expect(wrapper!.text()).toContain('账号列表加载失败')
    await wrapper!.find('.accounts-content__retry').trigger('click')
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 1])
  })

  it('loads 6, 6 and 2 while scrolling, then reads "已加载全部账号" and asks nothing more', async () => {
    await mountView()
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    override = (config) => (config.url === '/api/streaming/myAccounts' ? gate.then(() => pageReply(config)) : undefined)
    await scrollStage()
    expect(footer()).toBe('正在加载更多账号...')
    await scrollStage() // no second request while one is on its way
    release()
    await flushPromises()
    expect(cards()).toHaveLength(12)
    await scrollStage()
    expect(cards()).toHaveLength(14)
    expect(footer()).toBe('已加载全部账号')
    await scrollStage()
    expect(pagesAsked()).toEqual([1, 2, 3])
  })

  it('a failed next page is asked again on the next scroll', async () => {
    await mountView()
    override = (config) => (config.url === '/api/streaming/myAccounts' ? { data: { code: 500, msg: '忙' } } : undefined)
    await scrollStage()
    expect(cards()).toHaveLength(6)
    override = null
    await scrollStage()
    expect(pagesAsked()).toEqual([1, 2, 2])
    expect(cards()).toHaveLength(12)
  })

  // What the service answers for page 2 → the cards afterwards, the footer, and the pages asked after one more scroll.
  // Pages that end before the service's total never claim that every account is loaded.
  it.each([
    ['repeats an account of page 1', STORED.slice(5, 11), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], '下拉可继续加载更多账号', [1, 2, 3]],
    ['is page 1 again', STORED.slice(0, 6), [1, 2, 3, 4, 5, 6], '未获取到更多账号，可刷新列表重试', [1, 2]],
    ['is empty while the total claims more', [], [1, 2, 3, 4, 5, 6], '未获取到更多账号，可刷新列表重试', [1, 2]],
  ])('a next page that %s shows each account once and never pages on without new ones', async (_case, second, ids, footerText, pages) => {
    await mountView()
    override = (config) =>
      config.url === '/api/streaming/myAccounts' && config.params.page === 2 ? ok({ list: second, total: STORED.length }) : undefined
    await scrollStage()
    expect(cards().map((item) => Number(item.attributes('data-account-id')))).toEqual(ids)
    expect(footer()).toBe(footerText)
    await scrollStage()
    expect(pagesAsked()).toEqual(pages)
  })

  it('selection: an expired account cannot be ticked, ticking never navigates, the card itself opens the live feed', async () => {
    await mountView()
    const expired = card(4).find('input[type="checkbox"]')
    expect((expired.element as HTMLInputElement).disabled).toBe(true)
    expect(card(4).find('.accounts-page__check--disabled').exists()).toBe(true)
    // Even when asked directly, an expired or unknown account is not ticked; a second tick removes.
    const view = wrapper!.findComponent(AccountsPageView)
    for (const id of [4, 99, 6, 6]) view.vm.$emit('toggle-account-selection', id)
    await flushPromises()
    expect(view.props('selectedAccountIds')).toEqual([])

    await card(3).find('.accounts-page__check').trigger('click')
    await tick(3)
    expect(card(3).find('.accounts-page__check-box--ticked').exists()).toBe(true)
    await card(1).find('.accounts-page__code').trigger('click')
    await card(1).find('.accounts-page__arrow').trigger('click')
    expect(wrapper!.emitted('select-action')).toBeUndefined()

    await card(5).trigger('click')
    expect(wrapper!.emitted('select-action')).toEqual([['live']])
  })

  it('copies the full number and says so; a failed copy shows its reason', async () => {
    await mountView()
    await card(1).find('.accounts-page__code').trigger('click')
    await flushPromises()
    expect(copy).toHaveBeenCalledWith('13800138000')
    expect(successToast).toHaveBeenCalledWith('手机号已复制')

    copy.mockRejectedValueOnce(new Error('没有剪贴板权限'))
    await card(1).find('.accounts-page__code').trigger('click')
    await flushPromises()
    expect(failToast).toHaveBeenLastCalledWith('没有剪贴板权限')

    copy.mockRejectedValueOnce('?')
    await card(1).find('.accounts-page__code').trigger('click')
    await flushPromises()
    expect(failToast).toHaveBeenLastCalledWith('手机号复制失败')
  })

  it.each([['.accounts-page__amount'], ['.accounts-page__arrow']])('%s opens the earnings records of that account', async (selector) => {
    await mountView()
    await card(1).find(selector).trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/earnings/records')
    expect(router.currentRoute.value.query).toEqual({ streamAccount: '13800138000', returnTo: 'accounts' })
  })

  it('activation: inputs grow while typing; no code, failure and success', async () => {
    await mountView()
    await toolButton('激活推流账号').trigger('click')
    await flushPromises()
    expect(codeInputs()).toHaveLength(1)

    await wrapper!.find('.accounts-add-dialog__confirm').trigger('click')
    expect(toast).toHaveBeenLastCalledWith('请至少填写一个账号。')
    expect(requests('/api/streaming/activate')).toHaveLength(0)

    const type = async (index: number, value: string) => {
      const input = codeInputs()[index]
      input.value = value
      input.dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type(0, 'VL-1')
    expect(codeInputs()).toHaveLength(2)
    await type(1, ' VL-2 ')
    expect(codeInputs()).toHaveLength(3)
    await type(0, '')
    expect(codeInputs().map((input) => input.value)).toEqual([''])
    await type(0, 'VL-1')
    await type(1, 'BAD')

    override = (config) => (config.url === '/api/streaming/activate' ? { data: { code: 400, msg: '激活码无效：BAD' } } : undefined)
    toast.mockClear()
    await wrapper!.find('.accounts-add-dialog__confirm').trigger('click')
    await flushPromises()
    expect(bodyOf(requests('/api/streaming/activate')[0])).toEqual({ activation_codes: ['VL-1', 'BAD'] })
    // The API client tells the member; the view adds nothing of its own.
    expect(toast).not.toHaveBeenCalled()
    expect(successToast).not.toHaveBeenCalled()
    expect(codeInputs().map((input) => input.value)).toEqual(['VL-1', 'BAD', ''])

    override = null
    await type(1, ' VL-2 ')
    await wrapper!.find('.accounts-add-dialog__confirm').trigger('click')
    await flushPromises()
    expect(bodyOf(requests('/api/streaming/activate')[1])).toEqual({ activation_codes: ['VL-1', 'VL-2'] })
    expect(successToast).toHaveBeenCalledWith('已激活 2 个推流账号')
    expect(pagesAsked()).toEqual([1, 1])
    expect(codeInputs()).toHaveLength(0)

    // Opening again starts from one blank input.
    await toolButton('激活推流账号').trigger('click')
    await flushPromises()
    expect(codeInputs().map((input) => input.value)).toEqual([''])
  })

  it('batch change: asks for a selection and a status, sends ids in list order and clears the selection', async () => {
    await mountView()
    await toolButton('批量修改').trigger('click')
    expect(toast).toHaveBeenLastCalledWith('请先选择需要修改的推流账号')

    await tick(5)
    await tick(1)
    await toolButton('批量修改').trigger('click')
    await flushPromises()
    const dialog = () => document.querySelector('.accounts-batch-dialog')!
    expect(dialog().querySelector('.accounts-batch-dialog__count')!.textContent).toBe('2')
    expect([...dialog().querySelectorAll('.accounts-batch-dialog__account')].map((item) => item.textContent!.trim())).toEqual(['138****8000', '138****8004'])

    const confirm = wrapper!.find('.accounts-batch-dialog__confirm')
    await confirm.trigger('click')
    expect(toast).toHaveBeenLastCalledWith('请选择推流状态')
    expect(requests('/api/streaming/batchModify')).toHaveLength(0)

    await wrapper!.find('.accounts-batch-dialog select').setValue('2')
    override = (config) => (config.url === '/api/streaming/batchModify' ? { data: { code: 500, msg: '稍后再试' } } : undefined)
    await confirm.trigger('click')
    await flushPromises()
    expect(document.querySelector('.accounts-batch-dialog')).not.toBeNull()

    override = null
    await wrapper!.find('.accounts-batch-dialog__confirm').trigger('click')
    await flushPromises()
    expect(bodyOf(requests('/api/streaming/batchModify')[1])).toEqual({ ids: [1, 5], status: 2 })
    expect(successToast).toHaveBeenCalledWith('批量修改成功')
    expect(pagesAsked()).toEqual([1, 1])
    expect(wrapper!.findAll('.accounts-page__check-box--ticked')).toHaveLength(0)
    await toolButton('批量修改').trigger('click')
    expect(toast).toHaveBeenLastCalledWith('请先选择需要修改的推流账号')
  })

  it.each([
    ['一键启用', '/api/streaming/batchEnable', '已一键启用当前账号', '一键停用', '/api/streaming/batchDisable'],
    ['一键停用', '/api/streaming/batchDisable', '已一键停用当前账号', '一键启用', '/api/streaming/batchEnable'],
  ])('%s sends no body and reloads from the first page; a double press and the other button meanwhile send nothing more', async (name, path, text, other, otherPath) => {
    await mountView()
    await scrollStage()
    // A double click: the second press comes before the page has drawn the first one's state.
    const button = toolButton(name).element as HTMLButtonElement
    button.click()
    button.click()
    ;(toolButton(other).element as HTMLButtonElement).click()
    await nextTick()
    expect(button.disabled).toBe(true)
    await flushPromises()
    expect(requests(path)).toHaveLength(1)
    expect(requests(otherPath)).toHaveLength(0)
    expect(requests(path)[0].data).toBeUndefined()
    expect(successToast).toHaveBeenCalledWith(text)
    expect(pagesAsked()).toEqual([1, 2, 1])
    expect(cards()).toHaveLength(6)
  })

  it('a failed one-key change adds no message of its own and keeps the list', async () => {
    await mountView()
    override = (config) => (config.url === '/api/streaming/batchEnable' ? { data: { code: 500, msg: '不可用' } } : undefined)
    await toolButton('一键启用').trigger('click')
    await flushPromises()
    expect(toast).not.toHaveBeenCalled()
    expect(successToast).not.toHaveBeenCalled()
    expect(pagesAsked()).toEqual([1])
  })
})

describe('AccountsContent filling its card area', () => {
  // Card height in the kit list's eyes → the pages asked without any scroll, and the footer.
  it.each([
    ['cards that fill the area at once', 1000, [1], '下拉可继续加载更多账号'],
    ['a first page that leaves room', 100, [1, 2], '下拉可继续加载更多账号'],
    ['every page leaving room', 40, [1, 2, 3], '已加载全部账号'],
  ])('%s: asks for the next page while the cards do not fill the area', async (_case, height, pages, footerText) => {
    cardHeightPx = height
    await mountView()
    await flushPromises()
    expect(pagesAsked()).toEqual(pages)
    expect(footer()).toBe(footerText)
  })

  it('a failed next page stops the filling until the member asks again from the footer', async () => {
    cardHeightPx = 40
    override = (config) => (config.url === '/api/streaming/myAccounts' && config.params.page === 2 ? { data: { code: 500, msg: '忙' } } : undefined)
    await mountView()
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 2])
    expect(footer()).toBe('更多账号加载失败，点击重试')
    expect(wrapper!.text()).not.toContain('已加载全部账号')

    override = null
    await wrapper!.find('.accounts-page__footer--retry').trigger('click')
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 2, 2, 3])
    expect(cards()).toHaveLength(14)
    expect(footer()).toBe('已加载全部账号')
  })
})

describe('AccountsContent when a load fails', () => {
  /** Every failure text the member is shown: the API client's notices and the view's own toasts. */
  let clientTold: string[] = []
  let stopListening = () => {}
  const toldTexts = () => [...clientTold, ...failToast.mock.calls.map(([text]) => text as string)]

  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    clientTold = []
    stopListening = onClientNotice((notice) => {
      if (notice.kind === 'failure') clientTold.push(notice.message)
    })
  })

  afterEach(() => stopListening())

  it.each(failedLoads(MALFORMED_ACCOUNTS_TEXT))('$name on the first load is told once, shows the failure block with "重新加载", never an empty list', async ({ reply, text }) => {
    override = (config) => (config.url === '/api/streaming/myAccounts' ? reply : undefined)
    await mountView()
    expect(toldTexts()).toEqual([text])
    expect(wrapper!.text()).toContain('账号列表加载失败')
    expect(wrapper!.text()).not.toContain('当前共 0 个已加载账号')
    expect(wrapper!.text()).not.toContain('已加载全部账号')

    override = null
    await wrapper!.find('.accounts-content__retry').trigger('click')
    await flushPromises()
    expect(cards()).toHaveLength(6)
  })

  it.each(failedLoads(MALFORMED_ACCOUNTS_TEXT))('$name on a refresh keeps the accounts shown, says so and offers the retry', async ({ reply }) => {
    await mountView()
    await scrollStage()
    override = (config) => (config.url === '/api/streaming/myAccounts' ? reply : undefined)
    await wrapper!.find('.accounts-page__refresh').trigger('click')
    await flushPromises()
    expect(cards()).toHaveLength(12)
    expect(wrapper!.find('.accounts-page__line').text()).toContain('当前共 12 个已加载账号')
    expect(footer()).toBe('账号列表加载失败，点击重新加载')

    override = null
    await wrapper!.find('.accounts-page__footer--retry').trigger('click')
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 2, 1, 1])
    expect(cards()).toHaveLength(6)
    expect(footer()).toBe('下拉可继续加载更多账号')
  })

  it('a reply without a total never claims that every account is loaded', async () => {
    override = (config) => (config.url === '/api/streaming/myAccounts' ? ok({ list: STORED.slice(0, 3) }) : undefined)
    await mountView()
    expect(cards()).toHaveLength(3)
    expect(footer()).toBe('未获取到更多账号，可刷新列表重试')
  })
})

describe('AccountsContent follows the signed-in member', () => {
  const MEMBER_B = STORED.slice(0, 2).map((account) => ({ ...account, id: account.id + 100, account_phone: `1390000000${account.id}` }))

  it('drops the last member at sign-out, loads nothing without a member, and loads the next member with their token', async () => {
    localStorage.setItem('token', 'token-a')
    override = (config) =>
      config.url === '/api/streaming/myAccounts' && headerOf(config, 'Authorization') === 'token-b'
        ? ok({ list: MEMBER_B, total: MEMBER_B.length })
        : undefined
    await mountView()
    await tick(1)
    await toolButton('激活推流账号').trigger('click')
    await flushPromises()
    expect(cards()).toHaveLength(6)

    // Sign-out: nothing of member A stays, and nothing is asked for.
    localStorage.removeItem('token')
    notifyLoginChanged()
    await flushPromises()
    expect(cards()).toHaveLength(0)
    expect(codeInputs()).toHaveLength(0)
    expect(wrapper!.text()).toContain('登录后可查看推流账号')
    expect(wrapper!.text()).not.toContain('已加载全部账号')
    expect(pagesAsked()).toEqual([1])

    // Member B signs in: their accounts, asked with their token; nothing of A is ticked.
    localStorage.setItem('token', 'token-b')
    notifyLoginChanged()
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 1])
    expect(headerOf(requests('/api/streaming/myAccounts')[1], 'Authorization')).toBe('token-b')
    expect(cards().map((item) => Number(item.attributes('data-account-id')))).toEqual([101, 102])
    expect(wrapper!.findAll('.accounts-page__check-box--ticked')).toHaveLength(0)
    expect(footer()).toBe('已加载全部账号')
    localStorage.clear()
  })

  it('a reply for the last member that lands after the change is dropped', async () => {
    localStorage.setItem('token', 'token-a')
    await mountView()
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    override = (config) => (config.url === '/api/streaming/myAccounts' && headerOf(config, 'Authorization') === 'token-a' ? gate.then(() => pageReply(config)) : undefined)
    await scrollStage()
    localStorage.setItem('token', 'token-b')
    notifyLoginChanged()
    await flushPromises()
    release()
    await flushPromises()
    expect(pagesAsked()).toEqual([1, 2, 1])
    expect(cards()).toHaveLength(6)
    expect(footer()).toBe('下拉可继续加载更多账号')
    localStorage.clear()
  })
})
