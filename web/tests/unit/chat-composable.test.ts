// useCustomerServiceChat with fake timers and a fake socket: connecting, heartbeat, backoff, the
// frames a server may send, sending with the HTTP fallback, merging copies, picture choice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { showFailToast, showToast } from 'vant'
import * as chatApi from '@/api/chat'
import { API_ORIGIN } from '@/api/config'
import { AxiosError } from 'axios'
import { ApiError, handleTransportError, rejectReply } from '@/api/client'
import { advanceMemberGeneration } from '@/api/memberGeneration'
import { createDashboardFrame } from '@/api/mock'
import { AUTH_CONFIRM_MS, AUTH_GRACE_MS, DELIVERY_BOUND_MS, SEND_WAIT_MS, useCustomerServiceChat } from '@/composables/useCustomerServiceChat'
import { MAX_CONVERSATIONS, MAX_FRAME_CHARS } from '@/utils/chatMessages'
import { buildServiceDesk } from '@/views/service/serviceDesk'
import { FakeSocket } from './chat-socket'

vi.mock('vant', () => ({ showToast: vi.fn(), showFailToast: vi.fn(), showConfirmDialog: vi.fn() }))
vi.mock('@/api/chat', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/chat')>()),
  fetchChatHistory: vi.fn(async () => []),
  fetchChatSocketConfig: vi.fn(async () => ({ ws_url: '/ws/chat', ping_interval: 30 })),
  postChatMessage: vi.fn(async () => undefined),
  uploadChatImage: vi.fn(async () => '/uploads/chat-1.png'),
}))

const api = vi.mocked(chatApi)

/** What the API client raises for a reply or a transport failure, made by the client itself. */
function clientFailure(run: () => Promise<never>): Promise<unknown> {
  return run().catch((error: unknown) => error)
}
const serviceFailure = (msg: string) => clientFailure(() => rejectReply({ code: 500, msg }, '请求失败'))
const transportFailure = (message: string, code?: string) => clientFailure(() => handleTransportError(new AxiosError(message, code)))
const TOKEN = 'tok-SECRET-4711'
let consoleLines: unknown[][] = []

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('WebSocket', FakeSocket)
  FakeSocket.instances = []
  localStorage.setItem('token', TOKEN)
  // Every test starts from the same service answers, whatever an earlier test set.
  api.fetchChatHistory.mockReset().mockResolvedValue([])
  api.fetchChatSocketConfig.mockReset().mockResolvedValue({ ws_url: '/ws/chat', ping_interval: 30 })
  api.postChatMessage.mockReset().mockResolvedValue(undefined)
  api.uploadChatImage.mockReset().mockResolvedValue('/uploads/chat-1.png')
  consoleLines = []
  for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void consoleLines.push(args))
  }
})

afterEach(() => {
  // Whatever happened in the test, the token never reached the console.
  const printed = consoleLines.map((args) => args.map((arg) => (typeof arg === 'string' ? arg : JSON.stringify(arg) ?? String(arg))).join(' ')).join('\n')
  expect(printed).not.toContain(TOKEN)
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  vi.clearAllMocks()
  localStorage.clear()
})

type Chat = ReturnType<typeof useCustomerServiceChat>

/** A chat whose socket has opened and been answered; the socket is returned. */
async function connectedChat(config: Partial<chatApi.ChatSocketConfig> = {}): Promise<{ chat: Chat; socket: FakeSocket }> {
  api.fetchChatSocketConfig.mockResolvedValue({ ws_url: '/ws/chat', ping_interval: 30, ...config })
  const chat = useCustomerServiceChat()
  await chat.initialize(buildServiceDesk(createDashboardFrame()))
  const socket = FakeSocket.latest()
  socket.open()
  socket.receive({ action: 'auth_success' })
  expect(chat.connectionState.value).toBe('connected')
  return { chat, socket }
}

const configCalls = () => api.fetchChatSocketConfig.mock.calls.length

describe('connecting', () => {
  it('loads the history, then opens the socket on the API host and sends the auth frame first', async () => {
    api.fetchChatHistory.mockResolvedValueOnce([{ id: 1, sender_type: 2, content: '欢迎', create_time: 1717000000 }])
    const chat = useCustomerServiceChat()
    await chat.initialize(buildServiceDesk(createDashboardFrame()))
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['欢迎'])
    expect(chat.activeSession.value).toMatchObject({ summary: '欢迎', unread: 0 })
    const socket = FakeSocket.latest()
    expect(socket.url).toBe(`${API_ORIGIN.replace(/^http/, 'ws')}/ws/chat`)
    expect(chat.connectionState.value).toBe('connecting')
    expect(chat.connectionLabel.value).toBe('连接中...')
    socket.open()
    expect(socket.sent).toEqual([`{"action":"auth","role":"user","token":"${TOKEN}"}`])
  })

  it('counts as connected 800 ms after open when the server never answers', async () => {
    const chat = useCustomerServiceChat()
    await chat.initialize(null)
    FakeSocket.latest().open()
    await vi.advanceTimersByTimeAsync(799)
    expect(chat.connectionState.value).toBe('connecting')
    await vi.advanceTimersByTimeAsync(1)
    expect(chat.connectionState.value).toBe('connected')
    expect(chat.connectionLabel.value).toBe('在线')
  })

  it.each([
    ['15 s', 15, 15_000],
    ['0 → 30 s', 0, 30_000],
    ['30 s (the default when missing)', 30, 30_000],
  ])('pings every %s while open', async (_name, interval, every) => {
    const { socket } = await connectedChat({ ping_interval: interval })
    const pings = () => socket.frames().filter((frame) => frame.action === 'ping').length
    await vi.advanceTimersByTimeAsync(every - 1)
    expect(pings()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(pings()).toBe(1)
    expect(socket.sent[socket.sent.length - 1]).toBe('{"action":"ping"}')
    await vi.advanceTimersByTimeAsync(every)
    expect(pings()).toBe(2)
  })

  it('sends no ping for a negative interval', async () => {
    const { socket } = await connectedChat({ ping_interval: -1 })
    await vi.advanceTimersByTimeAsync(120_000)
    expect(socket.frames().some((frame) => frame.action === 'ping')).toBe(false)
  })

  it('waits 1.2, 2.4, 4.8, 9.6 and 12 s after five failures, and 1.2 s again after a success', async () => {
    api.fetchChatSocketConfig.mockRejectedValue(await serviceFailure('服务不可用'))
    const chat = useCustomerServiceChat()
    await chat.connect()
    expect(chat.connectionState.value).toBe('error')
    expect(showFailToast).toHaveBeenCalledWith('服务不可用')
    for (const wait of [1200, 2400, 4800, 9600, 12_000]) {
      const before = configCalls()
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(configCalls(), `before ${wait} ms`).toBe(before)
      if (wait === 12_000) api.fetchChatSocketConfig.mockResolvedValue({ ws_url: '/ws/chat', ping_interval: 30 })
      await vi.advanceTimersByTimeAsync(1)
      expect(configCalls(), `after ${wait} ms`).toBe(before + 1)
    }
    const socket = FakeSocket.latest()
    socket.open()
    socket.receive({ action: 'auth_success' })
    socket.drop()
    expect(chat.connectionState.value).toBe('disconnected')
    const before = configCalls()
    await vi.advanceTimersByTimeAsync(1199)
    expect(configCalls()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    expect(configCalls()).toBe(before + 1)
  })

  it.each([
    ['a socket error', (socket: FakeSocket) => socket.fail(), 'error'],
    ['a close by the server', (socket: FakeSocket) => socket.drop(), 'disconnected'],
  ])('reconnects after %s, and the old socket no longer counts', async (_name, act, state) => {
    const { chat, socket } = await connectedChat()
    act(socket)
    expect(chat.connectionState.value).toBe(state)
    await vi.advanceTimersByTimeAsync(1200)
    const next = FakeSocket.latest()
    expect(next).not.toBe(socket)
    // Late events of the replaced socket change nothing.
    socket.receive({ action: 'new_message', data: { content: '迟到的' } })
    socket.drop()
    expect(chat.connectionState.value).toBe('connecting')
    expect(chat.activeMessages.value).toEqual([])
    next.open()
    expect(next.frames()[0]).toMatchObject({ action: 'auth', token: TOKEN })
  })

  it('closes the replaced socket quietly with 1000 "release"', async () => {
    const { chat, socket } = await connectedChat()
    chat.disconnect()
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'release' })
    expect(chat.connectionState.value).toBe('idle')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.instances).toHaveLength(1)
  })

  it.each([
    ['no token', () => localStorage.clear(), '请先登录后再联系客服', 0],
    ['no address', () => api.fetchChatSocketConfig.mockResolvedValue({ ws_url: '', ping_interval: 30 }), '未获取到 WebSocket 地址', 1],
    ['an engine failure with English text', () => api.fetchChatSocketConfig.mockRejectedValue(new TypeError('Failed to fetch')), '聊天通道连接失败，请稍后重试。', 1],
  ])('fails with %s', async (_name, arrange, toast, retries) => {
    arrange()
    const chat = useCustomerServiceChat()
    await chat.connect()
    expect(chat.connectionState.value).toBe('error')
    expect(chat.connectionLabel.value).toBe('聊天通道连接异常')
    expect(showFailToast).toHaveBeenCalledWith(toast)
    const before = configCalls()
    await vi.advanceTimersByTimeAsync(1200)
    expect(configCalls() - before).toBe(retries)
  })

  it('shows no toast of its own for a missing-token failure', async () => {
    api.fetchChatSocketConfig.mockRejectedValue(new ApiError('', { isMissingToken: true }))
    const chat = useCustomerServiceChat()
    await chat.connect()
    expect(chat.connectionState.value).toBe('error')
    expect(showFailToast).not.toHaveBeenCalled()
  })

  it('keeps the newest conversation when an older history reply arrives last', async () => {
    let releaseOld: (entries: unknown[]) => void = () => {}
    api.fetchChatHistory.mockReturnValueOnce(new Promise((resolve) => (releaseOld = resolve)))
    api.fetchChatHistory.mockResolvedValueOnce([{ id: 2, sender_type: 2, content: '新账号的记录' }])
    const chat = useCustomerServiceChat()
    const older = chat.initialize(buildServiceDesk(createDashboardFrame()))
    await chat.initialize(buildServiceDesk(createDashboardFrame()))
    releaseOld([{ id: 1, sender_type: 2, content: '旧账号的记录' }])
    await older
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['新账号的记录'])
    expect(chat.activeSession.value?.summary).toBe('新账号的记录')
    expect(FakeSocket.instances).toHaveLength(1)
  })

  it('opens no socket once its owner is gone, while a send still goes out by HTTP', async () => {
    const scope = effectScope()
    const chat = scope.run(() => useCustomerServiceChat())!
    await chat.initialize(null)
    FakeSocket.latest().open()
    FakeSocket.latest().receive({ action: 'auth_success' })
    let releaseUpload: (address: string) => void = () => {}
    api.uploadChatImage.mockReturnValueOnce(new Promise((resolve) => (releaseUpload = resolve)))
    chat.pendingImages.value = [{ id: 'i1', file: new File(['a'], 'a.png', { type: 'image/png' }), name: 'a.png', size: 1, url: 'data:,a' }]
    const sending = chat.sendCurrentMessage()
    // The view is removed while the picture uploads.
    chat.disconnect()
    scope.stop()
    releaseUpload('/uploads/late.png')
    await vi.advanceTimersByTimeAsync(60_000)
    await sending
    expect(FakeSocket.instances).toHaveLength(1)
    expect(api.postChatMessage).toHaveBeenCalledWith({ content: '/uploads/late.png', msg_type: 'image' })
  })

  it('opens no socket for a configuration that arrives after disconnect', async () => {
    let release: (value: chatApi.ChatSocketConfig) => void = () => {}
    api.fetchChatSocketConfig.mockReturnValue(new Promise((resolve) => (release = resolve)))
    const chat = useCustomerServiceChat()
    const connecting = chat.connect()
    chat.disconnect()
    release({ ws_url: '/ws/chat', ping_interval: 30 })
    await connecting
    expect(FakeSocket.instances).toHaveLength(0)
    expect(chat.connectionState.value).toBe('idle')
  })
})

describe('history and change of member', () => {
  const entry = (id: number, content: string) => ({ id, sender_type: 2, content, create_time: 1717000000 + id })

  /** A history request the test answers when it likes. */
  function heldHistory() {
    let answer: (entries: unknown[]) => void = () => {}
    let fail: (error: unknown) => void = () => {}
    api.fetchChatHistory.mockReturnValueOnce(
      new Promise((resolve, reject) => {
        answer = resolve
        fail = reject
      }),
    )
    return { answer: (entries: unknown[]) => answer(entries), fail: (error: unknown) => fail(error) }
  }

  it.each([
    ['a service failure', () => serviceFailure('服务器繁忙')],
    ['a transport failure', () => transportFailure('Network Error', AxiosError.ERR_NETWORK)],
    ['a time-out', () => transportFailure('timeout of 60000ms exceeded', AxiosError.ECONNABORTED)],
    ['a missing token', async () => new ApiError('', { isMissingToken: true })],
  ])('keeps what was shown when a reload fails with %s, and still connects', async (_name, failure) => {
    const error = await failure()
    api.fetchChatHistory.mockResolvedValueOnce([entry(1, '上次的记录')])
    const chat = useCustomerServiceChat()
    const desk = buildServiceDesk(createDashboardFrame())
    await chat.initialize(desk)
    expect(chat.historyState.value).toBe('loaded')
    api.fetchChatHistory.mockRejectedValueOnce(error)
    const reloading = chat.initialize(desk)
    expect(chat.historyState.value).toBe('loading')
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['上次的记录'])
    await reloading
    expect(chat.historyState.value).toBe('failed')
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['上次的记录'])
    expect(FakeSocket.instances).toHaveLength(2)
  })

  it('keeps a message sent and one received while the history loads, after the history', async () => {
    const { chat, socket } = await connectedChat()
    const history = heldHistory()
    const reloading = chat.loadChatHistory()
    chat.draft.value = '加载时发的'
    await chat.sendCurrentMessage()
    socket.receive({ action: 'new_message', data: { id: 77, content: '加载时收到的', sender_type: 2 } })
    // The history already lists the message received meanwhile: it shows once.
    history.answer([entry(1, '一'), entry(2, '二'), entry(77, '加载时收到的')])
    await reloading
    expect(chat.activeMessages.value.map((m) => [m.text, m.pending])).toEqual([
      ['一', false],
      ['二', false],
      ['加载时收到的', false],
      ['加载时发的', true],
    ])
    expect(chat.activeSession.value?.summary).toBe('加载时发的')
  })

  it('keeps the newest 200 entries of a longer history', async () => {
    api.fetchChatHistory.mockResolvedValueOnce(Array.from({ length: 260 }, (_, i) => entry(i + 1, `第${i + 1}条`)))
    const chat = useCustomerServiceChat()
    await chat.initialize(null)
    expect(chat.activeMessages.value).toHaveLength(200)
    expect(chat.activeMessages.value[0]!.text).toBe('第61条')
    expect(chat.activeMessages.value[199]!.text).toBe('第260条')
  })

  it('applies only the newest of two overlapping history loads', async () => {
    const { chat } = await connectedChat()
    const older = heldHistory()
    const first = chat.loadChatHistory()
    api.fetchChatHistory.mockResolvedValueOnce([entry(2, '新的')])
    await chat.loadChatHistory()
    older.fail(await transportFailure('Network Error', AxiosError.ERR_NETWORK))
    await first
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['新的'])
    expect(chat.historyState.value).toBe('loaded')
  })

  it('reset lets go of everything of the member: socket, messages, draft, pictures, a late history', async () => {
    const { chat, socket } = await connectedChat()
    socket.receive({ action: 'new_message', data: { content: '会员甲的消息' } })
    chat.draft.value = '草稿'
    chat.pendingImages.value = [{ id: 'i1', file: new File(['a'], 'a.png', { type: 'image/png' }), name: 'a.png', size: 1, url: 'data:,a' }]
    const late = heldHistory()
    const loading = chat.loadChatHistory()
    chat.reset()
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'release' })
    expect(chat.connectionState.value).toBe('idle')
    expect(chat.serviceDesk.value).toBeNull()
    expect(chat.activeMessages.value).toEqual([])
    expect(chat.draft.value).toBe('')
    expect(chat.pendingImages.value).toEqual([])
    expect(chat.historyState.value).toBe('idle')
    late.answer([entry(1, '会员甲的记录')])
    await loading
    await vi.advanceTimersByTimeAsync(60_000)
    expect(chat.activeMessages.value).toEqual([])
    expect(FakeSocket.instances).toHaveLength(1)
  })

  it('stops a send of the last member at the change: nothing goes out with the next member\'s token', async () => {
    const chat = useCustomerServiceChat()
    chat.draft.value = '会员甲说'
    const sending = chat.sendCurrentMessage()
    await vi.advanceTimersByTimeAsync(500)
    // A change of member moves the member generation first, then the chat resets.
    advanceMemberGeneration()
    chat.reset()
    localStorage.setItem('token', 'member-b-token')
    await vi.advanceTimersByTimeAsync(5000)
    await sending
    expect(api.postChatMessage).not.toHaveBeenCalled()
    expect(chat.activeMessages.value).toEqual([])
    expect(showFailToast).not.toHaveBeenCalled()
  })

  it('does not carry the messages shown over to a start with another token', async () => {
    const { chat, socket } = await connectedChat()
    socket.receive({ action: 'new_message', data: { content: '旧会员的消息' } })
    advanceMemberGeneration()
    localStorage.setItem('token', 'another-member')
    const history = heldHistory()
    const starting = chat.initialize(buildServiceDesk(createDashboardFrame()))
    expect(chat.activeMessages.value).toEqual([])
    history.fail(await transportFailure('Network Error', AxiosError.ERR_NETWORK))
    await starting
    expect(chat.activeMessages.value).toEqual([])
    expect(chat.historyState.value).toBe('failed')
  })
})

describe('frames from the server', () => {
  it.each([
    {
      name: 'new_message with data.content and sender_type 2',
      frame: { action: 'new_message', data: { content: '您好', sender_type: 2 } },
      shown: [{ role: 'agent', messageType: 'text', text: '您好' }],
      state: 'connected',
    },
    {
      name: 'data.message with an imageUrl',
      frame: { type: 'chat.new_message', data: { message: { imageUrl: 'https://cdn.example.com/a.png' } } },
      shown: [{ messageType: 'image', imageUrl: 'https://cdn.example.com/a.png' }],
      state: 'connected',
    },
    { name: 'an error frame with a text', frame: { action: 'error', message: '客服繁忙' }, shown: [{ role: 'agent', text: '客服繁忙' }], state: 'connected' },
    { name: 'an error frame without text', frame: { action: 'error' }, shown: [], state: 'error' },
    { name: 'a message of another conversation', frame: { action: 'new_message', data: { content: '别处', session_id: 's-2' } }, shown: [], state: 'connected' },
    { name: 'text that is not JSON', frame: 'just words', shown: [{ role: 'agent', text: 'just words' }], state: 'connected' },
    { name: 'a message without text', frame: { action: 'message', content: '  ' }, shown: [], state: 'connected' },
    { name: 'a pong while connected', frame: { action: 'pong' }, shown: [], state: 'connected' },
    { name: 'an unknown event', frame: { action: 'typing' }, shown: [], state: 'connected' },
    { name: 'a frame above the size limit', frame: JSON.stringify({ action: 'new_message', data: { content: 'x'.repeat(MAX_FRAME_CHARS) } }), shown: [], state: 'connected' },
  ])('$name', async ({ frame, shown, state }) => {
    const { chat, socket } = await connectedChat()
    socket.receive(frame)
    expect(chat.activeMessages.value).toHaveLength(shown.length)
    shown.forEach((expected, index) => expect(chat.activeMessages.value[index]).toMatchObject(expected))
    expect(chat.connectionState.value).toBe(state)
  })

  it('files a message of another conversation under it', async () => {
    const { chat, socket } = await connectedChat()
    socket.receive({ action: 'new_message', data: { content: '别处', session_id: 's-2' } })
    expect(chat.messagesBySession.value['s-2']?.map((m) => m.text)).toEqual(['别处'])
  })

  it('keeps messages of at most MAX_CONVERSATIONS conversations', async () => {
    const { chat, socket } = await connectedChat()
    for (let i = 0; i < MAX_CONVERSATIONS + 5; i += 1) socket.receive({ action: 'new_message', data: { content: `m${i}`, session_id: `s-${i}` } })
    expect(Object.keys(chat.messagesBySession.value)).toHaveLength(MAX_CONVERSATIONS)
    socket.receive({ action: 'new_message', data: { content: '仍然显示' } })
    expect(chat.activeMessages.value.map((m) => m.text)).toEqual(['仍然显示'])
  })

  it('reconnects after an error frame while the socket stays until it is replaced', async () => {
    const { chat, socket } = await connectedChat()
    socket.receive({ action: 'error' })
    expect(socket.closedWith).toBeNull()
    await vi.advanceTimersByTimeAsync(1200)
    expect(socket.closedWith).toEqual({ code: 1000, reason: 'release' })
    expect(chat.connectionState.value).toBe('connecting')
  })

  it('marks connected on a pong while connecting', async () => {
    const chat = useCustomerServiceChat()
    await chat.initialize(null)
    const socket = FakeSocket.latest()
    socket.open()
    socket.receive({ action: 'ack' })
    expect(chat.connectionState.value).toBe('connected')
  })
})

describe('sending', () => {
  it('sends over the socket and lets the server copy replace the pending bubble; a second copy is dropped', async () => {
    const { chat, socket } = await connectedChat()
    chat.draft.value = '  你好  '
    await chat.sendCurrentMessage()
    expect(chat.draft.value).toBe('')
    expect(socket.sent[socket.sent.length - 1]).toBe('{"action":"send","content":"你好","msg_type":"text"}')
    expect(chat.activeMessages.value).toMatchObject([{ role: 'user', text: '你好', pending: true, author: '维享优选官' }])
    const copy = { action: 'new_message', data: { id: 501, content: '你好', sender_type: 1 } }
    socket.receive(copy)
    socket.receive(copy)
    expect(chat.activeMessages.value).toMatchObject([{ id: '501', text: '你好', pending: false }])
    expect(chat.activeMessages.value).toHaveLength(1)
  })

  it('shows the same text sent twice on purpose twice; each copy settles one of them', async () => {
    const { chat, socket } = await connectedChat()
    for (let i = 0; i < 2; i += 1) {
      chat.draft.value = '重复'
      await chat.sendCurrentMessage()
    }
    expect(chat.activeMessages.value.map((m) => [m.text, m.pending])).toEqual([['重复', true], ['重复', true]])
    expect(socket.frames().filter((frame) => frame.action === 'send')).toHaveLength(2)
    socket.receive({ action: 'new_message', data: { id: 801, content: '重复', sender_type: 1 } })
    expect(chat.activeMessages.value.filter((m) => m.pending)).toHaveLength(1)
    socket.receive({ action: 'new_message', data: { id: 802, content: '重复', sender_type: 1 } })
    expect(chat.activeMessages.value.map((m) => [m.text, m.pending])).toEqual([['重复', false], ['重复', false]])
    // Neither waits for the service any more: the bound passing asks nothing.
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(1)
  })

  it.each([
    { name: 'connects within 3 s: over the socket', openAfter: 1000, http: false },
    { name: 'not connected within 3 s: by HTTP', openAfter: null, http: true },
  ])('while disconnected, $name', async ({ openAfter, http }) => {
    const chat = useCustomerServiceChat()
    chat.draft.value = '在吗'
    const sending = chat.sendCurrentMessage()
    await vi.advanceTimersByTimeAsync(0)
    const socket = FakeSocket.latest()
    if (openAfter !== null) {
      await vi.advanceTimersByTimeAsync(openAfter)
      socket.open()
      socket.receive({ action: 'auth_success' })
    }
    await vi.advanceTimersByTimeAsync(2900 - (openAfter ?? 0))
    expect(api.postChatMessage).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(200)
    await sending
    const overSocket = socket.sent.includes('{"action":"send","content":"在吗","msg_type":"text"}')
    expect(overSocket).toBe(!http)
    if (http) expect(api.postChatMessage).toHaveBeenCalledWith({ content: '在吗', msg_type: 'text' })
    else expect(api.postChatMessage).not.toHaveBeenCalled()
  })

  it('sends the text first, then each picture after its upload; a failed upload toasts and offers its picture and the rest again', async () => {
    const { chat, socket } = await connectedChat()
    chat.draft.value = '看图'
    chat.pendingImages.value = [
      { id: 'i1', file: new File(['a'], 'a.png', { type: 'image/png' }), name: 'a.png', size: 1, url: 'data:,a' },
      { id: 'i2', file: new File(['b'], 'b.png', { type: 'image/png' }), name: 'b.png', size: 1, url: 'data:,b' },
      { id: 'i3', file: new File(['c'], 'c.png', { type: 'image/png' }), name: 'c.png', size: 1, url: 'data:,c' },
    ]
    api.uploadChatImage.mockResolvedValueOnce('/uploads/chat-1.png').mockRejectedValueOnce(new Error('图片保存失败'))
    await chat.sendCurrentMessage()
    expect(socket.frames().filter((frame) => frame.action === 'send')).toEqual([
      { action: 'send', content: '看图', msg_type: 'text' },
      { action: 'send', content: '/uploads/chat-1.png', msg_type: 'image' },
    ])
    expect(api.uploadChatImage).toHaveBeenCalledTimes(2)
    expect(chat.activeMessages.value).toMatchObject([{ text: '看图' }, { messageType: 'image', imageUrl: '/uploads/chat-1.png', fileName: 'a.png', pending: true }])
    expect(showFailToast).toHaveBeenCalledWith('图片保存失败')
    expect(chat.pendingImages.value.map((image) => image.id)).toEqual(['i2', 'i3'])
  })

  it('treats an upload that names no address as a failed send', async () => {
    const { chat, socket } = await connectedChat()
    chat.pendingImages.value = [{ id: 'i1', file: new File(['a'], 'a.png', { type: 'image/png' }), name: 'a.png', size: 1, url: 'data:,a' }]
    api.uploadChatImage.mockResolvedValueOnce('')
    await chat.sendCurrentMessage()
    expect(socket.frames().some((frame) => frame.action === 'send')).toBe(false)
    expect(showFailToast).toHaveBeenCalledWith('消息发送失败，请稍后重试。')
  })

  it('sends nothing for an empty draft without pictures', async () => {
    const { chat, socket } = await connectedChat()
    chat.draft.value = '   '
    expect(chat.canSend.value).toBe(false)
    await chat.sendCurrentMessage()
    expect(socket.frames().filter((frame) => frame.action === 'send')).toEqual([])
  })
})

describe('delivery', () => {
  const sentTexts = (socket: FakeSocket) => socket.frames().filter((frame) => frame.action === 'send').map((frame) => frame.content)
  const ownEntry = (id: number, content: string) => ({ id, sender_type: 1, content, create_time: 1717000100 })
  const shown = (chat: Chat) => chat.activeMessages.value.map((m) => ({ text: m.text, pending: m.pending, undelivered: m.undelivered === true }))

  it('keeps a message without copy pending for 10 s, then shows it as not delivered; sent again by HTTP it settles', async () => {
    const { chat, socket } = await connectedChat()
    chat.draft.value = '没人收到'
    await chat.sendCurrentMessage()
    expect(sentTexts(socket)).toEqual(['没人收到'])
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS - 1)
    expect(shown(chat)).toEqual([{ text: '没人收到', pending: true, undelivered: false }])
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    // The service's records do not list it: not delivered, the text kept.
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(2)
    expect(shown(chat)).toEqual([{ text: '没人收到', pending: true, undelivered: true }])
    expect(chat.activeSession.value?.summary).toBe('没人收到')

    api.fetchChatHistory.mockResolvedValueOnce([ownEntry(601, '没人收到')])
    const id = chat.activeMessages.value[0]!.id
    await chat.resendMessage(id)
    expect(api.postChatMessage).toHaveBeenCalledWith({ content: '没人收到', msg_type: 'text' })
    expect(chat.activeMessages.value).toMatchObject([{ id: '601', text: '没人收到', pending: false }])
    // A late copy of the socket send with the same record is dropped; a second resend does nothing.
    socket.receive({ action: 'new_message', data: { id: 601, content: '没人收到', sender_type: 1 } })
    await chat.resendMessage(id)
    expect(chat.activeMessages.value).toHaveLength(1)
    expect(api.postChatMessage).toHaveBeenCalledTimes(1)
  })

  it.each([
    {
      name: 'a copy within the bound settles it, the history is not asked',
      act: async (socket: FakeSocket) => {
        await vi.advanceTimersByTimeAsync(9000)
        socket.receive({ action: 'new_message', data: { id: 700, content: '你好', sender_type: 1 } })
      },
      history: [] as unknown[],
      historyCalls: 1,
      end: { pending: false, undelivered: false },
    },
    {
      name: 'a service that sends no copy but lists it: delivered',
      act: async (_socket: FakeSocket, _chat: Chat) => {},
      history: [ownEntry(9002, '你好'), ownEntry(702, '你好')],
      historyCalls: 2,
      end: { pending: false, undelivered: false },
    },
    {
      name: 'an entry of the same text already shown is not taken for its copy',
      act: async (socket: FakeSocket, chat: Chat) => {
        socket.receive({ action: 'new_message', data: { id: 703, content: '你好', sender_type: 1 } })
        // The first bubble took that copy; the same text sent again waits for its own.
        expect(chat.activeMessages.value).toHaveLength(1)
        chat.draft.value = '你好'
        await chat.sendCurrentMessage()
      },
      history: [ownEntry(703, '你好')],
      historyCalls: 2,
      end: { pending: true, undelivered: true },
    },
  ])('$name', async ({ act, history, historyCalls, end }) => {
    const { chat, socket } = await connectedChat()
    chat.draft.value = '你好'
    await chat.sendCurrentMessage()
    api.fetchChatHistory.mockResolvedValue(history)
    await act(socket, chat)
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS * 2)
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(historyCalls)
    expect(shown(chat).slice(-1)[0]).toEqual({ text: '你好', ...end })
  })

  it.each([
    { name: 'answered with success: taken', post: async () => undefined, historyCalls: 1, end: { pending: false, undelivered: false }, toast: false },
    {
      name: 'refused by the service: not delivered at once',
      post: () => clientFailure(() => rejectReply({ code: 500, msg: '发送太频繁' }, '请求失败', 200)),
      historyCalls: 0,
      end: { pending: true, undelivered: true },
      toast: true,
    },
    {
      name: 'answered 503 in the envelope (outcome unknown), not listed: not delivered',
      post: () => clientFailure(() => rejectReply({ code: 503, msg: '服务繁忙' }, '请求失败', 503)),
      historyCalls: 1,
      end: { pending: true, undelivered: true },
      toast: true,
    },
    { name: 'cut off (outcome unknown), not listed: not delivered', post: () => transportFailure('Network Error', AxiosError.ERR_NETWORK), historyCalls: 1, end: { pending: true, undelivered: true }, toast: true },
  ])('an HTTP send $name', async ({ post, historyCalls, end, toast }) => {
    const failure = await post()
    if (failure) api.postChatMessage.mockRejectedValueOnce(failure)
    const chat = useCustomerServiceChat()
    chat.draft.value = '走 HTTP'
    const sending = chat.sendCurrentMessage()
    // The socket never opens: by HTTP after 3 s.
    await vi.advanceTimersByTimeAsync(SEND_WAIT_MS + 100)
    await sending
    expect(api.postChatMessage).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown(chat)).toEqual([{ text: '走 HTTP', ...end }])
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(historyCalls)
    expect(vi.mocked(showFailToast).mock.calls.length > 0).toBe(toast)
    // The bound passing later changes nothing.
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(shown(chat)).toEqual([{ text: '走 HTTP', ...end }])
  })

  it('leaves a message whose HTTP send is still under way at the bound to that send', async () => {
    let answer: () => void = () => {}
    api.postChatMessage.mockReturnValueOnce(new Promise<void>((resolve) => (answer = resolve)))
    const chat = useCustomerServiceChat()
    chat.draft.value = '慢服务'
    const sending = chat.sendCurrentMessage()
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS + 1000)
    expect(shown(chat)).toEqual([{ text: '慢服务', pending: true, undelivered: false }])
    answer()
    await sending
    await vi.advanceTimersByTimeAsync(0)
    expect(shown(chat)).toEqual([{ text: '慢服务', pending: false, undelivered: false }])
  })

  it('shows a resend the service refuses as not delivered again, and drops the bound at a reset', async () => {
    const { chat } = await connectedChat()
    chat.draft.value = '再试一次'
    await chat.sendCurrentMessage()
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(shown(chat)).toEqual([{ text: '再试一次', pending: true, undelivered: true }])
    api.postChatMessage.mockRejectedValueOnce(await clientFailure(() => rejectReply({ code: 500, msg: '服务器繁忙' }, '请求失败', 200)))
    const resending = chat.resendMessage(chat.activeMessages.value[0]!.id)
    expect(shown(chat)).toEqual([{ text: '再试一次', pending: true, undelivered: false }])
    await resending
    expect(shown(chat)).toEqual([{ text: '再试一次', pending: true, undelivered: true }])
    expect(showFailToast).toHaveBeenCalledWith('服务器繁忙')

    chat.draft.value = '换人之前'
    await chat.sendCurrentMessage()
    const historyCalls = api.fetchChatHistory.mock.calls.length
    advanceMemberGeneration()
    chat.reset()
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(api.fetchChatHistory).toHaveBeenCalledTimes(historyCalls)
  })
})

describe('choosing pictures', () => {
  beforeEach(() => vi.useRealTimers())

  const picture = (name: string, size = 10, type = 'image/png') => {
    const file = new File(['x'], name, { type })
    Object.defineProperty(file, 'size', { value: size })
    return file
  }

  it('adds only up to six, then says the limit was reached', async () => {
    const chat = useCustomerServiceChat()
    await chat.addPendingImages([picture('1.png'), picture('2.png'), picture('3.png')])
    await chat.addPendingImages(Array.from({ length: 8 }, (_, i) => picture(`n${i}.png`)))
    expect(chat.pendingImages.value.map((image) => image.name)).toEqual(['1.png', '2.png', '3.png', 'n0.png', 'n1.png', 'n2.png'])
    expect(chat.pendingImages.value[0]!.url).toMatch(/^data:image\/png;base64,/)
    expect(showToast).toHaveBeenCalledWith('已达到图片上限，最多支持 6 张。')
    await chat.addPendingImages([picture('more.png')])
    expect(showToast).toHaveBeenLastCalledWith('最多只能发送 6 张图片。')
    chat.removePendingImage(0)
    expect(chat.pendingImages.value.map((image) => image.name)[0]).toBe('2.png')
  })

  it('drops a choice still being read when the chat is reset for another member', async () => {
    const chat = useCustomerServiceChat()
    const adding = chat.addPendingImages([picture('a.png')])
    chat.reset()
    await adding
    expect(chat.pendingImages.value).toEqual([])
  })

  it.each([
    ['one 6 MB picture', [picture('big.png', 6 * 1024 * 1024)], '单张图片不能超过 5MB。'],
    ['a text file among pictures', [picture('ok.png'), picture('a.txt', 10, 'text/plain')], '只能发送图片文件。'],
  ])('adds nothing for %s', async (_name, files, toast) => {
    const chat = useCustomerServiceChat()
    await chat.addPendingImages(files)
    expect(chat.pendingImages.value).toEqual([])
    expect(showFailToast).toHaveBeenCalledWith(toast)
  })
})

describe('messages the service has not confirmed', () => {
  const PHONE_A = '13800000001'
  const PHONE_B = '13900000002'
  const ownEntry = (id: number, content: string) => ({ id, sender_type: 1, content, create_time: 1717000100 })
  const shown = (chat: Chat) =>
    chat.activeMessages.value.map((m) => ({ text: m.text, pending: m.pending, undelivered: m.undelivered === true, unknown: m.outcomeUnknown === true }))
  const desk = () => buildServiceDesk(createDashboardFrame())
  const kept = () => localStorage.getItem('vl-chat-undelivered') ?? ''

  function signIn(phone: string, token = TOKEN): void {
    localStorage.setItem('token', token)
    localStorage.setItem('user', JSON.stringify({ phone }))
  }

  /** A chat in its own scope, as a page has it: stopping the scope is the page going away. */
  function pageChat(): { chat: Chat; close: () => void } {
    const scope = effectScope()
    const chat = scope.run(() => useCustomerServiceChat())!
    return {
      chat,
      close: () => {
        chat.disconnect()
        scope.stop()
      },
    }
  }

  /** Sends over a socket the service never copies, and lets the bound pass: not delivered. */
  async function undeliveredMessage(text: string): Promise<{ chat: Chat; close: () => void; socket: FakeSocket }> {
    const page = pageChat()
    await page.chat.initialize(desk())
    const socket = FakeSocket.latest()
    socket.open()
    socket.receive({ action: 'auth_success' })
    page.chat.draft.value = text
    await page.chat.sendCurrentMessage()
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(shown(page.chat)).toEqual([{ text, pending: true, undelivered: true, unknown: false }])
    return { ...page, socket }
  }

  it.each([
    {
      name: 'a new start of the chat (its ↻)',
      act: async (page: { chat: Chat; close: () => void }) => {
        await page.chat.initialize(desk())
        return page
      },
    },
    {
      name: 'a change of member and back',
      act: async (page: { chat: Chat; close: () => void }) => {
        advanceMemberGeneration()
        page.chat.reset()
        signIn(PHONE_B, 'member-b-token')
        await page.chat.initialize(desk())
        // The other member sees nothing of it.
        expect(shown(page.chat)).toEqual([])
        advanceMemberGeneration()
        page.chat.reset()
        signIn(PHONE_A)
        await page.chat.initialize(desk())
        return page
      },
    },
    {
      name: 'a restart',
      act: async (page: { chat: Chat; close: () => void }) => {
        page.close()
        const next = pageChat()
        await next.chat.initialize(desk())
        return next
      },
    },
  ])('keeps a message not delivered across $name, and sends it once when the member sends it again', async ({ act }) => {
    signIn(PHONE_A)
    const first = await undeliveredMessage('没送到的话')
    const page = await act(first)
    expect(shown(page.chat)).toEqual([{ text: '没送到的话', pending: true, undelivered: true, unknown: false }])
    expect(api.postChatMessage).not.toHaveBeenCalled()

    api.fetchChatHistory.mockResolvedValue([ownEntry(610, '没送到的话')])
    const id = page.chat.activeMessages.value[0]!.id
    await Promise.all([page.chat.resendMessage(id), page.chat.resendMessage(id)])
    expect(api.postChatMessage).toHaveBeenCalledTimes(1)
    expect(api.postChatMessage).toHaveBeenCalledWith({ content: '没送到的话', msg_type: 'text' })
    expect(shown(page.chat)).toEqual([{ text: '没送到的话', pending: false, undelivered: false, unknown: false }])
    expect(kept()).not.toContain('没送到的话')
    // Confirmed: the next start shows it once, from the history.
    const again = pageChat()
    await again.chat.initialize(desk())
    expect(shown(again.chat)).toEqual([{ text: '没送到的话', pending: false, undelivered: false, unknown: false }])
  })

  it('settles a message kept while it was being sent by the history the next start loads', async () => {
    signIn(PHONE_A)
    const sent = pageChat()
    await sent.chat.initialize(desk())
    FakeSocket.latest().open()
    FakeSocket.latest().receive({ action: 'auth_success' })
    for (const text of ['送到了', '没送到']) {
      sent.chat.draft.value = text
      await sent.chat.sendCurrentMessage()
    }
    // The page goes away before the service's copies (or the bound) came.
    sent.close()

    api.fetchChatHistory.mockResolvedValue([ownEntry(620, '送到了')])
    const next = pageChat()
    await next.chat.initialize(desk())
    // Listed: the history's entry is the message; not listed: its outcome is not known.
    expect(shown(next.chat)).toEqual([
      { text: '送到了', pending: false, undelivered: false, unknown: false },
      { text: '没送到', pending: true, undelivered: true, unknown: true },
    ])
    expect(kept()).not.toContain('送到了')
    expect(kept()).toContain('没送到')
  })

  it.each([
    { name: 'lists it: the entry is the message', history: [ownEntry(640, '刷新时发出')], end: [{ text: '刷新时发出', pending: false, undelivered: false, unknown: false }] },
    { name: 'does not list it: it still waits for its copy', history: [], end: [{ text: '刷新时发出', pending: true, undelivered: false, unknown: false }] },
  ])('keeps a message still being sent at a new start of the chat whose history $name', async ({ history, end }) => {
    signIn(PHONE_A)
    const page = pageChat()
    await page.chat.initialize(desk())
    FakeSocket.latest().open()
    FakeSocket.latest().receive({ action: 'auth_success' })
    page.chat.draft.value = '刷新时发出'
    await page.chat.sendCurrentMessage()
    api.fetchChatHistory.mockResolvedValue(history)
    await page.chat.initialize(desk())
    expect(shown(page.chat)).toEqual(end)
    // The bound passing later leaves it as the history left it, or settles it as usual.
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(shown(page.chat)).toEqual([{ ...end[0]!, pending: end[0]!.pending, undelivered: end[0]!.pending }])
  })

  it('forgets a message the member removes', async () => {
    signIn(PHONE_A)
    const page = await undeliveredMessage('不要了')
    page.chat.removeMessage(page.chat.activeMessages.value[0]!.id)
    expect(shown(page.chat)).toEqual([])
    expect(kept()).not.toContain('不要了')
    await page.chat.initialize(desk())
    expect(shown(page.chat)).toEqual([])
  })

  it.each([
    { name: 'cannot be read again: nothing goes out, it stays unknown', recheck: 'fail', posts: 0, end: { pending: true, undelivered: true, unknown: true }, toast: true },
    { name: 'list it: it is settled, nothing goes out', recheck: [ownEntry(630, '结果未知')], posts: 0, end: { pending: false, undelivered: false, unknown: false }, toast: false },
    { name: 'do not list it: it goes out once', recheck: [], posts: 1, end: { pending: false, undelivered: false, unknown: false }, toast: false },
  ])('shows a message as maybe not delivered when the history cannot be read; sent again, the records $name', async ({ recheck, posts, end, toast }) => {
    const { chat } = await connectedChat()
    chat.draft.value = '结果未知'
    await chat.sendCurrentMessage()
    api.fetchChatHistory.mockRejectedValueOnce(await transportFailure('Network Error', AxiosError.ERR_NETWORK))
    await vi.advanceTimersByTimeAsync(DELIVERY_BOUND_MS)
    expect(shown(chat)).toEqual([{ text: '结果未知', pending: true, undelivered: true, unknown: true }])

    if (recheck === 'fail') api.fetchChatHistory.mockRejectedValueOnce(await transportFailure('Network Error', AxiosError.ERR_NETWORK))
    else api.fetchChatHistory.mockResolvedValueOnce(recheck as unknown[])
    const id = chat.activeMessages.value[0]!.id
    const resending = chat.resendMessage(id)
    // While the records are asked, a second press sends nothing.
    await chat.resendMessage(id)
    await resending
    expect(api.postChatMessage).toHaveBeenCalledTimes(posts)
    expect(shown(chat)).toEqual([{ text: '结果未知', ...end }])
    expect(vi.mocked(showFailToast).mock.calls.length > 0).toBe(toast)
  })

  it('keeps at most the newest messages of a member within the bounds', async () => {
    const store = await import('@/services/chatUndelivered')
    const message = (i: number, chars = 1) => ({
      id: `m${i}`, messageType: 'text' as const, text: String(i).padEnd(chars, '.'), imageUrl: '', fileName: '', author: '', time: '', state: 'undelivered' as const, knownIds: [],
    })
    for (let i = 0; i < store.MAX_KEPT_MESSAGES + 3; i += 1) store.keepMessage(PHONE_A, message(i))
    expect(store.readKeptMessages(PHONE_A).map((m) => m.id)).toEqual(Array.from({ length: store.MAX_KEPT_MESSAGES }, (_, i) => `m${i + 3}`))
    // Of two messages too long together, the newer one stays; one too long on its own is not kept.
    store.keepMessage(PHONE_A, message(100, store.MAX_KEPT_CHARS - 10))
    store.keepMessage(PHONE_A, message(101, 20))
    expect(store.readKeptMessages(PHONE_A).map((m) => m.id)).toEqual(['m101'])
    expect(store.keepMessage(PHONE_A, message(102, store.MAX_KEPT_CHARS + 1))).toBe(false)
    expect(store.readKeptMessages(PHONE_B)).toEqual([])
    // What storage holds from elsewhere is read within the same bounds.
    localStorage.setItem('vl-chat-undelivered', JSON.stringify([{ phone: PHONE_B, messages: [message(1), { ...message(2), state: 'odd' }, 'x', message(3, store.MAX_KEPT_CHARS + 5)] }]))
    expect(store.readKeptMessages(PHONE_B).map((m) => m.id)).toEqual(['m1'])
  })
})

describe('a sign-in the service never confirms', () => {
  it('replaces the socket after the bound, waiting longer before each new one, until a sign-in is confirmed', async () => {
    const chat = useCustomerServiceChat()
    await chat.initialize(buildServiceDesk(createDashboardFrame()))
    let socket = FakeSocket.latest()
    for (const wait of [1200, 2400]) {
      socket.open()
      await vi.advanceTimersByTimeAsync(AUTH_GRACE_MS)
      // Counted as connected meanwhile, as a service that never answers the auth frame is.
      expect(chat.connectionState.value).toBe('connected')
      await vi.advanceTimersByTimeAsync(AUTH_CONFIRM_MS - AUTH_GRACE_MS - 1)
      expect(socket.closedWith).toBeNull()
      await vi.advanceTimersByTimeAsync(1)
      expect(socket.closedWith).toEqual({ code: 1000, reason: 'release' })
      expect(chat.connectionState.value).toBe('error')
      const instances = FakeSocket.instances.length
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(FakeSocket.instances).toHaveLength(instances)
      await vi.advanceTimersByTimeAsync(1)
      expect(FakeSocket.instances).toHaveLength(instances + 1)
      socket = FakeSocket.latest()
    }
    socket.open()
    socket.receive({ action: 'auth_success' })
    await vi.advanceTimersByTimeAsync(AUTH_CONFIRM_MS * 4)
    expect(socket.closedWith).toBeNull()
    expect(chat.connectionState.value).toBe('connected')
    // Confirmed, the backoff starts again from its first wait.
    socket.drop()
    const instances = FakeSocket.instances.length
    await vi.advanceTimersByTimeAsync(1200)
    expect(FakeSocket.instances).toHaveLength(instances + 1)
  })

  it('counts a chat message from the service as a confirmed sign-in', async () => {
    const chat = useCustomerServiceChat()
    await chat.initialize(buildServiceDesk(createDashboardFrame()))
    const socket = FakeSocket.latest()
    socket.open()
    socket.receive({ action: 'new_message', data: { id: 1, content: '您好', sender_type: 2 } })
    await vi.advanceTimersByTimeAsync(AUTH_CONFIRM_MS * 2)
    expect(socket.closedWith).toBeNull()
  })
})
