// The chat view: ServiceContent's three states and its wiring, and CustomerServicePageView's
// bubbles, keys, file choice and scrolling.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref, shallowRef } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import * as chatApi from '@/api/chat'
import { apiClient } from '@/api/client'
import { createDashboardFrame, DEFAULT_AVATAR_URL, type DashboardFrame } from '@/api/mock'
import { createChatMessage, type ChatMessage } from '@/utils/chatMessages'
import CustomerServicePageView from '@/views/service/CustomerServicePageView.vue'
import ServiceContent from '@/views/service/ServiceContent.vue'
import { buildServiceDesk, SUPPORT_AVATAR_URL } from '@/views/service/serviceDesk'
import { forgetCheckedPictures, PICTURE_TOO_LARGE_NOTE } from '@/composables/useCheckedPicture'
import { hugePng, picture } from './pictures'
import {
  FRAME_BUDGET_MS,
  FRAME_FIXED_MS,
  IMMEDIATE_DRAWS,
  MAX_GROWTH,
  RENDER_STEP,
  usePacedMessages,
} from '@/views/service/usePacedMessages'
import { notifyLoginChanged } from '@/services/pageEvents'
import { FakeSocket } from './chat-socket'
import { FAILED_LOADS } from './failedLoads'
import { flushPromises, useTransport } from './helpers'

const actualChatApi = await vi.importActual<typeof import('@/api/chat')>('@/api/chat')

vi.mock('@/api/chat', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/chat')>()),
  fetchChatHistory: vi.fn(async () => [{ id: 1, sender_type: 2, content: '欢迎咨询', create_time: 1717000000 }]),
  fetchChatSocketConfig: vi.fn(async () => ({ ws_url: '/ws/chat', ping_interval: 30 })),
  postChatMessage: vi.fn(async () => undefined),
  uploadChatImage: vi.fn(async () => '/uploads/chat-1.png'),
}))
vi.mock('@/services/systemSettings', () => ({
  useSystemSettings: () => ({ systemSettings: { serviceCenterSubtitle: '' }, loadSystemSettings: vi.fn(async () => ({})) }),
}))

let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.stubGlobal('WebSocket', FakeSocket)
  // Pictures from outside are fetched to be checked; a test that shows some serves them.
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Load failed'))))
  FakeSocket.instances = []
  localStorage.setItem('token', 'view-token')
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  vi.clearAllMocks()
  localStorage.clear()
})

const CDN = 'http://pictures.example.test'

/** The messages shown, in the conversation's list. */
const bubbles = (view: VueWrapper) => view.findAll('[role="log"] article')

/** The page's fetch, answering picture addresses by their path; the addresses asked for. */
function servePictures(pictures: Record<string, Uint8Array>): string[] {
  const asked: string[] = []
  forgetCheckedPictures()
  let next = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:checked-${++next}`)
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.stubGlobal(
    'fetch',
    vi.fn(async (address: string) => {
      asked.push(address)
      const bytes = pictures[new URL(address).pathname]
      if (!bytes) throw new TypeError('Load failed')
      return new Response(bytes.slice(), { status: 200, headers: { 'content-type': 'image/png' } })
    }),
  )
  return asked
}

/**
 * The engine's reports of the size of what the list scrolls (its thread); the test makes one,
 * after it changed what the layout gives.
 */
function stubThreadSize(): (stage: HTMLElement) => void {
  const observed: Array<{ target: Element; callback: () => void }> = []
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly callback: () => void) {}
      observe(target: Element): void {
        observed.push({ target, callback: this.callback })
      }
      disconnect(): void {}
    },
  )
  return (stage) => {
    const thread = observed.filter((entry) => entry.target.parentElement === stage)
    expect(thread).toHaveLength(1)
    thread[0]!.callback()
  }
}

function mountPage(props: Partial<InstanceType<typeof CustomerServicePageView>['$props']> = {}) {
  const dashboard = createDashboardFrame()
  wrapper = mount(CustomerServicePageView, {
    attachTo: document.body,
    props: { dashboard, serviceDesk: buildServiceDesk(dashboard), embedded: true, ...props },
  })
  return wrapper
}

describe('CustomerServicePageView', () => {
  it('shows the header, the chips and the empty conversation line', () => {
    const view = mountPage()
    expect(view.find('.customer-service-page__title').text()).toBe('在线客服中心')
    expect(view.find('.customer-service-page__subtitle').text()).toBe('这里可以直接联系平台客服，支持文字和图片发送，方便提交问题并跟进处理进度。')
    expect(view.findAll('.customer-service-page__chip').map((chip) => chip.text())).toEqual(['维享优选官 专属客服', '138****2248', '在线中'])
    expect(view.text()).toContain('当前会话还没有消息，发送第一条内容开始沟通吧。')
    expect(view.find('textarea').attributes('placeholder')).toBe('请输入消息，按 Enter 发送，Shift + Enter 换行')
  })

  it('draws member and support bubbles with the read mark, their sides and the picture states', async () => {
    const fetched = servePictures({ '/uploads/x.png': picture('png'), '/uploads/huge.png': hugePng() })
    const messages: ChatMessage[] = [
      createChatMessage({ id: 'a', role: 'agent', author: '客服', text: '第一行\n第二行', time: '2024/05/29 16:26:40' }),
      createChatMessage({ id: 'u', role: 'user', author: '我', text: '好的', isRead: true, time: '2024/05/29 16:27:00' }),
      createChatMessage({ id: 'p', role: 'user', messageType: 'image', imageUrl: '/uploads/x.png', fileName: 'x.png', time: 't3' }),
      createChatMessage({ id: 'h', role: 'agent', messageType: 'image', imageUrl: '/uploads/huge.png', time: 't4' }),
    ]
    const view = mountPage({ messages })
    const items = bubbles(view)
    expect(items).toHaveLength(4)
    expect(items[0]!.text()).toBe('第一行\n第二行2024/05/29 16:26:40')
    expect(items[0]!.classes()).toContain('chat-message--agent')
    expect(items[1]!.classes()).toContain('chat-message--user')
    expect(items[1]!.find('p').text()).toBe('已读 2024/05/29 16:27:00')
    expect(items[0]!.find('p').text()).toBe('2024/05/29 16:26:40')
    expect(items[0]!.find('[role="img"]').attributes('aria-label')).toBe('客服')
    // Checked first: a spinner until the picture is shown, a note when it is refused.
    expect(items[2]!.text()).toContain('加载中...')
    await vi.waitFor(() => expect(items[2]!.find('img').exists()).toBe(true))
    const image = items[2]!.find('img')
    expect(image.attributes('alt')).toBe('x.png')
    expect(image.attributes('src')).toMatch(/^blob:checked-/)
    expect(items[2]!.text()).toContain('加载中...')
    await image.trigger('error')
    expect(items[2]!.text()).toContain('图片加载失败')
    expect(items[2]!.text()).not.toContain('加载中...')
    await vi.waitFor(() => expect(items[3]!.text()).toContain(PICTURE_TOO_LARGE_NOTE))
    expect(items[3]!.find('img').exists()).toBe(false)
    expect(items[3]!.find('[role="img"][aria-label="聊天图片"]').exists()).toBe(true)
    expect(fetched.map((address) => new URL(address).pathname)).toEqual(['/uploads/x.png', '/uploads/huge.png'])
  })

  it('checks each avatar address once for all its bubbles, and shows a refused one as a note', async () => {
    const fetched = servePictures({ '/uploads/agent.png': picture('png'), '/uploads/huge-avatar.png': hugePng() })
    const messages = [
      ...Array.from({ length: 3 }, (_, i) => createChatMessage({ id: `a${i}`, role: 'agent', author: '客服', text: `问${i}`, sender_avatar: `${CDN}/uploads/agent.png` })),
      createChatMessage({ id: 'h', role: 'agent', author: '客服乙', text: '大头像', sender_avatar: ` '${CDN}/uploads/huge-avatar.png' ` }),
      createChatMessage({ id: 'u', role: 'user', author: '我', text: '好的' }),
      createChatMessage({ id: 's', role: 'agent', author: '在线客服', text: '默认头像' }),
    ]
    const view = mountPage({ messages })
    const avatarOf = (index: number) => bubbles(view)[index]!.find('[role="img"]')
    const background = (index: number) => (avatarOf(index).element as HTMLElement).style.getPropertyValue('--chat-avatar')
    await vi.waitFor(() => expect(background(0)).toMatch(/^url\("blob:checked-\d+"\)$/))
    expect([background(1), background(2)]).toEqual([background(0), background(0)])
    await vi.waitFor(() => expect(avatarOf(3).attributes('data-note')).toBe(PICTURE_TOO_LARGE_NOTE))
    expect(background(3)).toBe('')
    expect(avatarOf(3).attributes('aria-label')).toBe(`客服乙 ${PICTURE_TOO_LARGE_NOTE}`)
    // The page's own pictures are shown as they are: the member's default and the generated support avatar.
    await vi.waitFor(() => expect(background(4)).toBe(`url("${DEFAULT_AVATAR_URL}")`))
    expect(background(5)).toBe(`url("${SUPPORT_AVATAR_URL}")`)
    expect(fetched.map((address) => new URL(address).pathname)).toEqual(['/uploads/agent.png', '/uploads/huge-avatar.png'])
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1)
    // Drawn again (a new message), the bubbles keep their checked avatars; nothing is fetched again.
    await view.setProps({ messages: [...messages, createChatMessage({ id: 'n', role: 'agent', text: '新', sender_avatar: `${CDN}/uploads/agent.png` })] })
    await vi.waitFor(() => expect(background(6)).toBe(background(0)))
    expect(fetched).toHaveLength(2)
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1)
  })

  it.each([
    { name: 'delivered', fields: { pending: false }, note: '', resend: false },
    { name: 'waiting for its copy', fields: { pending: true }, note: '发送中...', resend: false },
    { name: 'not delivered', fields: { pending: true, undelivered: true }, note: '未送达', resend: true },
    { name: 'of unknown outcome', fields: { pending: true, undelivered: true, outcomeUnknown: true }, note: '可能未送达', resend: true },
  ])('shows a message of the member $name as such', async ({ fields, note, resend }) => {
    const message = createChatMessage({ id: 'm1', role: 'user', text: '我的问题', time: '2024/05/29 16:27:00', ...fields })
    const view = mountPage({ messages: [message] })
    const bubble = bubbles(view)[0]!
    expect(bubble.text()).toContain('我的问题')
    expect(bubble.text().includes('发送中...')).toBe(note === '发送中...')
    expect(bubble.find('.chat-message__failed').exists() ? bubble.find('.chat-message__failed').text() : '').toBe(resend ? note : '')
    // Sent again, or removed by the member.
    for (const [label, event] of [['重新发送', 'resend-message'], ['删除', 'remove-message']] as const) {
      const button = view.findAll('button').find((candidate) => candidate.text() === label)
      expect(button !== undefined).toBe(resend)
      await button?.trigger('click')
      expect(view.emitted(event) ?? []).toEqual(resend ? [['m1']] : [])
    }
  })

  it.each([
    { name: 'Enter sends', init: {}, canSend: true, sends: 1, prevented: true },
    { name: 'Enter with nothing to send does nothing', init: {}, canSend: false, sends: 0, prevented: true },
    { name: 'Shift+Enter breaks the line', init: { shiftKey: true }, canSend: true, sends: 0, prevented: false },
    { name: 'Enter during a composition does not send', init: { isComposing: true }, canSend: true, sends: 0, prevented: false },
    { name: 'Enter with key code 229 does not send', init: { keyCode: 229 }, canSend: true, sends: 0, prevented: false },
  ])('$name', async ({ init, canSend, sends, prevented }) => {
    const view = mountPage({ canSend, draft: 'hi' })
    const event = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, ...init })
    view.find('textarea').element.dispatchEvent(event)
    expect(view.emitted('send-message') ?? []).toHaveLength(sends)
    expect(event.defaultPrevented).toBe(prevented)
  })

  it('does not send while an input method composes, and does again after it ends', async () => {
    const view = mountPage({ canSend: true, draft: 'ni' })
    const area = view.find('textarea')
    await area.trigger('compositionstart')
    await area.trigger('keydown', { key: 'Enter' })
    expect(view.emitted('send-message')).toBeUndefined()
    await area.trigger('compositionend')
    await area.trigger('keydown', { key: 'Enter' })
    expect(view.emitted('send-message')).toHaveLength(1)
  })

  it('reports typing, the send button and pending tile removal', async () => {
    const view = mountPage({
      canSend: false,
      pendingImages: [{ id: 'i1', file: new File(['a'], 'a.png'), name: 'a.png', size: 1, url: 'data:,a' }],
    })
    const area = view.find('textarea')
    area.element.value = '你好'
    await area.trigger('input')
    expect(view.emitted('update-draft')).toEqual([['你好']])
    const send = view.findAll('button').find((button) => button.text() === '发送')!
    expect(send.attributes('disabled')).toBeDefined()
    await view.findAll('button').find((button) => button.text() === '移除')!.trigger('click')
    expect(view.emitted('remove-pending-image')).toEqual([[0]])
    await view.setProps({ canSend: true })
    await send.trigger('click')
    expect(view.emitted('send-message')).toHaveLength(1)
  })

  it('offers the same file chosen twice both times, and nothing for an empty choice', async () => {
    const view = mountPage()
    const input = view.find('input[type="file"]')
    expect(input.attributes('accept')).toBe('image/*')
    const file = new File(['a'], 'same.png', { type: 'image/png' })
    for (let i = 0; i < 2; i += 1) {
      Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
      await input.trigger('change')
      Object.defineProperty(input.element, 'files', { value: [], configurable: true })
      expect((input.element as HTMLInputElement).value).toBe('')
    }
    await input.trigger('change')
    expect(view.emitted('select-images')).toEqual([[[file]], [[file]]])
  })

  it('scrolls the list to the bottom when messages arrive, once the engine has laid them out', async () => {
    const laidOut = stubThreadSize()
    const view = mountPage({ messages: [createChatMessage({ id: '1', text: 'a' })] })
    const stage = view.find('[role="log"]').element as HTMLElement
    let asked = 0
    Object.defineProperty(stage, 'scrollHeight', { get: () => (asked += 1) && 900, configurable: true })
    Object.defineProperty(stage, 'clientHeight', { value: 500, configurable: true })
    stage.scrollTop = 0
    await view.setProps({ messages: [createChatMessage({ id: '1', text: 'a' }), createChatMessage({ id: '2', text: 'b' })] })
    await nextTick()
    // Not before: asking for the height then would make the engine lay the list out at once.
    expect([stage.scrollTop, asked]).toEqual([0, 0])
    laidOut(stage)
    expect(stage.scrollTop).toBe(900)
  })

  // The history is scrolled to its bottom before its pictures have their size; whatever grows the
  // thread later (a picture laid out once it loaded or failed) keeps the newest message in view,
  // unless the member has scrolled up meanwhile. A scroll event that comes after the thread grew
  // again does not let go of the bottom.
  it.each([
    { name: 'grows the thread', scrolledUp: false, lateScrollEvent: false, expected: 2000 },
    { name: 'grows the thread before the scroll event of the last scroll', scrolledUp: false, lateScrollEvent: true, expected: 2000 },
    { name: 'grows the thread after the member scrolled up', scrolledUp: true, lateScrollEvent: false, expected: 200 },
  ])('a history picture that $name keeps the list where it belongs', async ({ scrolledUp, lateScrollEvent, expected }) => {
    const laidOut = stubThreadSize()
    const view = mountPage({ messages: [createChatMessage({ id: '1', text: 'a' })] })
    const stage = view.find('[role="log"]').element as HTMLElement
    let height = 900
    Object.defineProperty(stage, 'scrollHeight', { get: () => height, configurable: true })
    Object.defineProperty(stage, 'clientHeight', { value: 500, configurable: true })
    await view.setProps({
      messages: [
        createChatMessage({ id: '1', text: 'a' }),
        createChatMessage({ id: 'p', role: 'agent', messageType: 'image', imageUrl: '/uploads/p.png', fileName: 'p.png' }),
        createChatMessage({ id: '2', text: 'b' }),
      ],
    })
    await nextTick()
    laidOut(stage)
    expect(stage.scrollTop).toBe(900)
    if (scrolledUp) {
      stage.scrollTop = 200
      stage.dispatchEvent(new Event('scroll'))
    }
    height = 2000
    if (lateScrollEvent) stage.dispatchEvent(new Event('scroll'))
    laidOut(stage)
    expect(stage.scrollTop).toBe(expected)
  })

  it.each([
    { name: 'at its bottom: it stays there', scrolledUp: false, expected: 900 },
    { name: 'scrolled up by the member: it stays where it was', scrolledUp: true, expected: 100 },
  ])('a list made smaller by the composer (a picture chosen), $name', async ({ scrolledUp, expected }) => {
    const resized: Array<{ target: Element; callback: () => void }> = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly callback: () => void) {}
        observe(target: Element): void {
          resized.push({ target, callback: this.callback })
        }
        disconnect(): void {}
      },
    )
    const view = mountPage({ messages: [createChatMessage({ id: '1', text: 'a' })] })
    const stage = view.find('[role="log"]').element as HTMLElement
    let clientHeight = 500
    Object.defineProperty(stage, 'scrollHeight', { value: 900, configurable: true })
    Object.defineProperty(stage, 'clientHeight', { get: () => clientHeight, configurable: true })
    stage.scrollTop = 400
    stage.dispatchEvent(new Event('scroll'))
    if (scrolledUp) {
      stage.scrollTop = 100
      stage.dispatchEvent(new Event('scroll'))
    }
    // The tiles of the chosen picture take 100 px of the list; the thread keeps its size.
    await view.setProps({ pendingImages: [{ id: 'i1', file: new File(['a'], 'a.png', { type: 'image/png' }), name: 'a.png', size: 1, url: 'data:,a' }] })
    clientHeight = 400
    for (const entry of resized.filter((candidate) => candidate.target === stage)) entry.callback()
    expect(stage.scrollTop).toBe(expected)
  })

  it.each([
    { name: 'messages arrived while away: at the bottom', arrive: true, expected: 900 },
    { name: 'nothing new: where the member left it', arrive: false, expected: 300 },
  ])('on return to the route, $name', async ({ arrive, expected }) => {
    const dashboard = createDashboardFrame()
    const shown = ref(true)
    const messages = shallowRef([createChatMessage({ id: '1', text: 'a' })])
    // The layout keeps the chat alive while another route shows.
    const Chat = defineComponent({
      setup: () => () => h(CustomerServicePageView, { dashboard, serviceDesk: buildServiceDesk(dashboard), embedded: true, messages: messages.value }),
    })
    const Other = defineComponent({ setup: () => () => h('div') })
    wrapper = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [shown.value ? h(Chat) : h(Other)]) }), { attachTo: document.body })
    await nextTick()
    const stage = wrapper.find('.customer-service-page__messages').element as HTMLElement
    let top = 0
    Object.defineProperty(stage, 'scrollHeight', { value: 900, configurable: true })
    // Like the engine: a list out of the page does not scroll.
    Object.defineProperty(stage, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (value: number) => {
        if (stage.isConnected) top = value
      },
    })
    top = 300
    stage.dispatchEvent(new Event('scroll'))
    shown.value = false
    await nextTick()
    // ... and forgets where it stood.
    top = 0
    if (arrive) messages.value = [...messages.value, createChatMessage({ id: '2', text: 'b' })]
    await flushPromises()
    shown.value = true
    await flushPromises()
    expect(stage.isConnected).toBe(true)
    expect(top).toBe(expected)
  })

  it.each([
    { name: 'failed with nothing shown', historyState: 'failed', count: 0, lines: ['聊天记录加载失败'], retry: true },
    { name: 'failed with messages shown', historyState: 'failed', count: 2, lines: ['聊天记录加载失败'], retry: true },
    { name: 'loading with nothing shown', historyState: 'loading', count: 0, lines: ['正在加载聊天记录...'], retry: false },
    { name: 'loading with messages shown', historyState: 'loading', count: 2, lines: [], retry: false },
    { name: 'loaded and empty', historyState: 'loaded', count: 0, lines: ['当前会话还没有消息，发送第一条内容开始沟通吧。'], retry: false },
  ] as const)('history $name', async ({ historyState, count, lines, retry }) => {
    const messages = Array.from({ length: count }, (_, i) => createChatMessage({ id: `m${i}`, text: `消息${i}` }))
    const view = mountPage({ historyState, messages })
    expect(view.findAll('.chat-message')).toHaveLength(count)
    for (const line of lines) expect(view.text()).toContain(line)
    if (historyState !== 'loaded') expect(view.text()).not.toContain('当前会话还没有消息')
    const button = view.findAll('button').find((candidate) => candidate.text() === '重新加载')
    expect(button !== undefined).toBe(retry)
    if (button) {
      // Seen beside the messages, not somewhere up the scrolled list.
      expect(button.element.closest('.customer-service-page__messages') !== null).toBe(count === 0)
      await button.trigger('click')
      expect(view.emitted('refresh-session')).toHaveLength(1)
    }
  })

  it('turns the refresh icon and disables it while refreshing', async () => {
    const view = mountPage({ refreshing: true })
    const button = view.find('button[aria-label="刷新会话"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.classes()).toContain('customer-service-page__refresh--spinning')
    await view.setProps({ refreshing: false })
    await button.trigger('click')
    expect(view.emitted('refresh-session')).toHaveLength(1)
  })
})

describe('ServiceContent', () => {
  function mountContent(initial: { dashboard: DashboardFrame | null; loading: boolean }) {
    const dashboard = shallowRef(initial.dashboard)
    const loading = ref(initial.loading)
    const loadHomeDashboard = vi.fn(async () => {
      dashboard.value = createDashboardFrame()
    })
    wrapper = mount(ServiceContent, {
      attachTo: document.body,
      props: { embedded: true },
      global: { provide: { dashboard, dashboardLoading: loading, loadHomeDashboard } },
    })
    return { view: wrapper, dashboard, loading, loadHomeDashboard }
  }

  it('shows only the loading line while the dashboard loads', () => {
    const { view } = mountContent({ dashboard: null, loading: true })
    expect(view.text()).toBe('正在连接在线客服...')
    expect(FakeSocket.instances).toHaveLength(0)
  })

  it('offers a reload without a dashboard, which reloads the dashboard and then connects', async () => {
    const { view, loadHomeDashboard } = mountContent({ dashboard: null, loading: false })
    expect(view.text()).toContain('在线客服加载失败')
    const reload = view.findAll('button').find((button) => button.text() === '重新加载')!
    await reload.trigger('click')
    await flushPromises()
    expect(loadHomeDashboard).toHaveBeenCalledTimes(1)
    expect(view.find('.customer-service-page').exists()).toBe(true)
    expect(FakeSocket.instances).toHaveLength(1)
  })

  it('connects with the dashboard, shows the history, sends on Enter and disconnects on removal', async () => {
    const { view } = mountContent({ dashboard: createDashboardFrame(), loading: false })
    await flushPromises(20)
    expect(bubbles(view).map((item) => item.find('div').text())).toEqual(['欢迎咨询'])
    const socket = FakeSocket.latest()
    socket.open()
    socket.receive({ action: 'auth_success' })
    const area = view.find('textarea')
    area.element.value = '第一条'
    await area.trigger('input')
    await area.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(socket.frames().map((frame) => frame.action)).toEqual(['auth', 'send'])
    expect(bubbles(view).map((item) => item.text())).toEqual([expect.stringContaining('欢迎咨询'), expect.stringMatching(/^第一条发送中\.\.\. /)])
    expect((area.element as HTMLTextAreaElement).value).toBe('')
    view.unmount()
    wrapper = null
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'release' })
  })

  it.each(FAILED_LOADS)('keeps the conversation when "刷新会话" meets $name, and offers a retry', async ({ reply: failure }) => {
    let failing = false
    const mockedHistory = vi.mocked(chatApi.fetchChatHistory)
    const fakeHistory = mockedHistory.getMockImplementation()
    onTestFinished(() => {
      if (fakeHistory) mockedHistory.mockImplementation(fakeHistory)
      apiClient.defaults.adapter = undefined
    })
    useTransport(apiClient, () => (failing ? failure : { data: { code: 0, data: { list: [{ id: 1, sender_type: 2, content: '欢迎咨询' }] } } }))
    mockedHistory.mockImplementation(actualChatApi.fetchChatHistory)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { view } = mountContent({ dashboard: createDashboardFrame(), loading: false })
    await vi.waitFor(() => expect(view.findAll('.chat-message')).toHaveLength(1))
    failing = true
    await view.find('button[aria-label="刷新会话"]').trigger('click')
    await vi.waitFor(() => expect(view.text()).toContain('聊天记录加载失败'))
    expect(bubbles(view).map((item) => item.find('div').text())).toEqual(['欢迎咨询'])
    expect(view.text()).not.toContain('当前会话还没有消息')
    failing = false
    await view.findAll('button').find((button) => button.text() === '重新加载')!.trigger('click')
    await vi.waitFor(() => expect(view.text()).not.toContain('聊天记录加载失败'))
    expect(view.findAll('.chat-message')).toHaveLength(1)
  })

  it('shows the failure, not an empty conversation, when the first history load fails', async () => {
    vi.mocked(chatApi.fetchChatHistory).mockRejectedValueOnce(new Error('网络请求失败，请稍后重试'))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { view } = mountContent({ dashboard: createDashboardFrame(), loading: false })
    await flushPromises(20)
    expect(view.text()).toContain('聊天记录加载失败')
    expect(view.text()).not.toContain('当前会话还没有消息')
  })

  /**
   * The chat inside a kept-alive cache beside another view, with the layout's answer to a change
   * of member: a dashboard record built for the member now signed in.
   */
  function mountInLayout() {
    const dashboard = shallowRef<DashboardFrame | null>(createDashboardFrame())
    const loading = ref(false)
    const shown = ref(true)
    const Other = defineComponent({ name: 'OtherView', setup: () => () => h('div', 'other') })
    wrapper = mount(
      defineComponent({
        setup() {
          const onChange = () => {
            loading.value = true
            // The frame of the member now signed in, as the layout builds it a little later (its
            // mock client answers in a later task).
            void Promise.resolve().then(() => {
              // Signed out, the record still carries the user left behind by the last member.
              const user = localStorage.getItem('token') ? { nickname: '会员乙', phone: '13900002222' } : { nickname: '会员甲', phone: '13800138000' }
              dashboard.value = { ...createDashboardFrame(), user: { ...createDashboardFrame().user, ...user } }
              loading.value = false
            })
          }
          window.addEventListener('vl-login-success', onChange)
          return () => h(KeepAlive, null, [shown.value ? h(ServiceContent, { embedded: true }) : h(Other)])
        },
      }),
      { attachTo: document.body, global: { provide: { dashboard, dashboardLoading: loading, loadHomeDashboard: vi.fn() } } },
    )
    return { view: wrapper, shown, dashboard, loading }
  }

  const history = vi.mocked(chatApi.fetchChatHistory)

  it.each([
    { name: 'on screen', away: false },
    { name: 'put away', away: true },
  ])('at a change of member while $name, drops the last member and starts afresh for the next when shown', async ({ away }) => {
    history.mockResolvedValueOnce([{ id: 1, sender_type: 2, content: '会员甲的记录' }])
    const { view, shown, dashboard, loading } = mountInLayout()
    await vi.waitFor(() => expect(view.text()).toContain('会员甲的记录'))
    const first = FakeSocket.latest()
    first.open()
    first.receive({ action: 'auth_success' })
    if (away) {
      shown.value = false
      await nextTick()
    }
    // Member A signs out: the socket closes and nothing of A stays.
    const recordOfA = dashboard.value
    localStorage.clear()
    history.mockClear()
    notifyLoginChanged()
    expect(first.closedWith).toEqual({ code: 1000, reason: 'release' })
    await nextTick()
    expect(view.text()).not.toContain('会员甲的记录')
    expect(view.text()).not.toContain('138****2248')
    // The layout's record for the signed-out window has arrived: the chat asks nothing and says why.
    await vi.waitFor(() => expect(loading.value === false && dashboard.value !== recordOfA).toBe(true))
    await flushPromises(20)
    expect(view.text()).not.toContain('会员甲')
    expect(view.text()).not.toContain('138****8000')
    if (!away) expect(view.find('[data-state="signed-out"]').text()).toContain('登录后可联系在线客服')
    expect(history).not.toHaveBeenCalled()
    // Member B signs in.
    const recordSignedOut = dashboard.value
    localStorage.setItem('token', 'member-b')
    history.mockResolvedValueOnce([{ id: 2, sender_type: 2, content: '会员乙的记录' }])
    notifyLoginChanged()
    await vi.waitFor(() => expect(loading.value === false && dashboard.value !== recordSignedOut).toBe(true))
    await flushPromises(20)
    expect(history).toHaveBeenCalledTimes(away ? 0 : 1)
    if (away) {
      shown.value = true
      await vi.waitFor(() => expect(history).toHaveBeenCalledTimes(1))
    }
    await vi.waitFor(() => expect(view.text()).toContain('会员乙的记录'))
    expect(view.text()).not.toContain('会员甲的记录')
    expect(view.findAll('.customer-service-page__chip').map((chip) => chip.text())).toEqual(['会员乙 专属客服', '139****2222', '在线中'])
    expect(FakeSocket.instances.filter((socket) => socket.closedWith === null)).toHaveLength(1)
    expect(FakeSocket.latest()).not.toBe(first)
  })

  it('starts over when the dashboard record changes, dropping the draft', async () => {
    const { view, dashboard } = mountContent({ dashboard: createDashboardFrame(), loading: false })
    await flushPromises(20)
    const area = view.find('textarea')
    area.element.value = '草稿'
    await area.trigger('input')
    dashboard.value = { ...createDashboardFrame(), user: { ...createDashboardFrame().user, nickname: '新昵称' } }
    await flushPromises(20)
    expect((view.find('textarea').element as HTMLTextAreaElement).value).toBe('')
    expect(view.find('.customer-service-page__chip').text()).toBe('新昵称 专属客服')
    expect(vi.mocked(chatApi.fetchChatHistory)).toHaveBeenCalledTimes(2)
    expect(FakeSocket.instances).toHaveLength(2)
  })
})

describe('drawing a burst', () => {
  /** A frame that takes half of what the budget leaves after the fixed part. */
  const HALFWAY_MS = FRAME_FIXED_MS + (FRAME_BUDGET_MS - FRAME_FIXED_MS) / 2
  let frames: Array<() => void> = []
  let clock = 0

  beforeEach(() => {
    frames = []
    clock = 0
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    vi.spyOn(performance, 'now').mockImplementation(() => clock)
  })

  /** Runs the due frames `spentMs` after the previous ones; the time is what the page took. */
  function runFrame(spentMs: number): void {
    clock += spentMs
    const due = frames
    frames = []
    for (const callback of due) callback()
  }

  function mountPaced() {
    const source = shallowRef<number[]>([])
    let drawn: { value: readonly number[] } = { value: [] }
    const scope = mount(defineComponent({ setup: () => ((drawn = usePacedMessages(() => source.value)), () => h('div')) }))
    const push = async (count: number) => {
      for (let i = 0; i < count; i += 1) {
        source.value = [...source.value, source.value.length]
        await nextTick()
      }
    }
    return { source, drawn: () => drawn.value, push, scope }
  }

  /**
   * Runs frames until all is drawn, the k-th `spentMs[k]` after the one before (the last time
   * again for the frames after); the bubbles each frame added.
   */
  function drawRest(paced: ReturnType<typeof mountPaced>, spentMs: number | number[], limit = 400): number[] {
    const times = typeof spentMs === 'number' ? [spentMs] : spentMs
    const steps: number[] = []
    while (paced.drawn() !== paced.source.value && steps.length < limit) {
      const before = paced.drawn().length
      runFrame(times[Math.min(steps.length, times.length - 1)])
      steps.push(paced.drawn().length - before)
      expect(paced.drawn()).toEqual(paced.source.value.slice(0, paced.drawn().length))
    }
    return steps
  }

  it('draws single messages at once and the first part of a burst at once, in order', async () => {
    const paced = mountPaced()
    await paced.push(1)
    expect(paced.drawn()).toHaveLength(1)
    runFrame(16)
    // 500 arrive before the next frame: the first ones show at once, the rest frame by frame.
    await paced.push(500)
    expect(paced.drawn()).toHaveLength(1 + IMMEDIATE_DRAWS)
    expect(drawRest(paced, 16).reduce((sum, step) => sum + step, 0)).toBe(500 - IMMEDIATE_DRAWS)
    expect(paced.drawn()).toBe(paced.source.value)
    // A change of what is drawn already (a copy confirming a bubble, a cleared list) shows at once.
    paced.source.value = paced.source.value.map((value) => (value === 3 ? -3 : value))
    await nextTick()
    expect(paced.drawn()[3]).toBe(-3)
    paced.source.value = []
    await nextTick()
    expect(paced.drawn()).toEqual([])
    paced.scope.unmount()
  })

  it('lets what comes during a burst join its next frame, and draws a message at once again after it', async () => {
    const paced = mountPaced()
    runFrame(16)
    await paced.push(300)
    runFrame(16)
    const drawn = paced.drawn().length
    // One frame of the burst has drawn: a message coming now waits for the next, where it is
    // drawn with the burst, so that the page lays the list out once a frame.
    await paced.push(1)
    expect(paced.drawn()).toHaveLength(drawn)
    drawRest(paced, 16)
    expect(paced.drawn()).toBe(paced.source.value)
    runFrame(16)
    await paced.push(1)
    expect(paced.drawn()).toBe(paced.source.value)
    paced.scope.unmount()
  })

  it.each([
    // A frame within its fixed part lets the next draw MAX_GROWTH times as many.
    { spentMs: [5], firstSteps: [RENDER_STEP, RENDER_STEP * MAX_GROWTH, RENDER_STEP * MAX_GROWTH ** 2] },
    { spentMs: [FRAME_FIXED_MS], firstSteps: [RENDER_STEP, RENDER_STEP * MAX_GROWTH, RENDER_STEP * MAX_GROWTH ** 2] },
    // Half of what the budget leaves after the fixed part: twice as many next time.
    { spentMs: [HALFWAY_MS], firstSteps: [RENDER_STEP, RENDER_STEP * 2, RENDER_STEP * 4] },
    { spentMs: [FRAME_BUDGET_MS], firstSteps: [RENDER_STEP, RENDER_STEP, RENDER_STEP] },
    // A frame over the budget makes the next draw fewer, never fewer than RENDER_STEP.
    {
      spentMs: [16, 5, 5, FRAME_BUDGET_MS * 2 - FRAME_FIXED_MS, FRAME_BUDGET_MS * 50],
      firstSteps: [RENDER_STEP, RENDER_STEP * MAX_GROWTH, RENDER_STEP * MAX_GROWTH ** 2, (RENDER_STEP * MAX_GROWTH ** 2) / 2, RENDER_STEP],
    },
    { spentMs: [FRAME_BUDGET_MS * 50], firstSteps: [RENDER_STEP, RENDER_STEP, RENDER_STEP] },
  ])('paces a burst by what a frame took ($spentMs ms a frame)', async ({ spentMs, firstSteps }) => {
    const paced = mountPaced()
    runFrame(16)
    await paced.push(1000)
    const steps = drawRest(paced, spentMs)
    expect(steps.slice(0, firstSteps.length)).toEqual(firstSteps)
    expect(steps.reduce((sum, step) => sum + step, 0)).toBe(1000 - IMMEDIATE_DRAWS)
    expect(paced.drawn()).toBe(paced.source.value)
    paced.scope.unmount()
  })

  it('scales what a frame drew, not its step, when fewer bubbles had come than it could draw', async () => {
    const paced = mountPaced()
    runFrame(16)
    await paced.push(RENDER_STEP + IMMEDIATE_DRAWS + 3)
    runFrame(16)
    // The burst's first frame drew its step; the next finds only 3 left and draws them quickly.
    runFrame(5)
    expect(paced.drawn()).toBe(paced.source.value)
    // More come before the next frame: 3 bubbles in 5 ms say nothing of what 2 × 20 would cost.
    await paced.push(300)
    runFrame(5)
    expect(paced.drawn().length - (RENDER_STEP + IMMEDIATE_DRAWS + 3)).toBe(RENDER_STEP)
    paced.scope.unmount()
  })

  it('measures a burst from its own first frame, not from the frames before an idle spell', async () => {
    const paced = mountPaced()
    runFrame(16)
    await paced.push(200)
    expect(drawRest(paced, HALFWAY_MS).slice(0, 2)).toEqual([RENDER_STEP, RENDER_STEP * 2])
    runFrame(16)
    // Ten seconds later another burst: its first frame draws what the page could afford before.
    clock += 10_000
    await paced.push(500)
    const steps = drawRest(paced, FRAME_BUDGET_MS)
    expect(steps[0]).toBeGreaterThan(RENDER_STEP * 2)
    expect(new Set(steps.slice(0, -1)).size).toBe(1)
    paced.scope.unmount()
  })
})
