// The chat's pure pieces and requests: time format, socket address, heartbeat and backoff
// figures, frame reading and merging, the service desk record, and the chat requests.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '@/api/client'
import { fetchChatHistory, fetchChatSocketConfig, postChatMessage, readSocketConfig, uploadChatImage } from '@/api/chat'
import { createDashboardFrame } from '@/api/mock'
import { formatChatTime } from '@/utils/chatTime'
import {
  authFrame,
  classifyFrame,
  createChatMessage,
  findServiceCopy,
  heartbeatIntervalMs,
  historyEntryToMessage,
  mergeMessage,
  messageSummary,
  newestHistoryEntries,
  normalizeIncomingMessage,
  reconnectDelay,
  resolveChatSocketUrl,
  sendFrame,
} from '@/utils/chatMessages'
import { buildServiceDesk, SUPPORT_AVATAR_URL } from '@/views/service/serviceDesk'
import { avatarSrc, chatImageSrc, cssUrl, messageAvatarSrc } from '@/views/service/chatMedia'
import { API_ORIGIN } from '@/api/config'
import { useTransport } from './helpers'

vi.mock('vant', () => ({ showToast: vi.fn(), showFailToast: vi.fn(), showConfirmDialog: vi.fn() }))

afterEach(() => {
  localStorage.clear()
  vi.unstubAllGlobals()
})

describe('formatChatTime', () => {
  it('shows seconds since the epoch as YYYY/MM/DD HH:mm:ss on a 24-hour clock, now for 0 or missing', () => {
    const at = new Date(2024, 4, 9, 16, 5, 7).getTime() / 1000
    expect(formatChatTime(at)).toBe('2024/05/09 16:05:07')
    expect(formatChatTime(new Date(2024, 0, 1, 0, 0, 0).getTime() / 1000)).toBe('2024/01/01 00:00:00')
    const now = () => new Date(2023, 11, 31, 23, 59, 59).getTime()
    expect(formatChatTime(0, now)).toBe('2023/12/31 23:59:59')
    expect(formatChatTime(undefined, now)).toBe('2023/12/31 23:59:59')
    expect(formatChatTime('oops', now)).toBe('2023/12/31 23:59:59')
  })
})

describe('socket address, heartbeat and backoff', () => {
  it.each([
    ['a path, https API origin', '/ws/chat', 'https://api.example.com', 'http:', 'wss://api.example.com/ws/chat'],
    ['a path without its slash', 'ws/chat', 'https://api.example.com/', 'http:', 'wss://api.example.com/ws/chat'],
    ['a path, http API origin', '/ws', 'http://127.0.0.1:9', 'http:', 'ws://127.0.0.1:9/ws'],
    ['an https address', 'https://chat.example.com/ws?x=1', 'https://api.example.com', 'http:', 'wss://chat.example.com/ws?x=1'],
    ['an http address', 'http://chat.example.com/ws', 'https://api.example.com', 'https:', 'ws://chat.example.com/ws'],
    ['a wss address in capitals', 'WSS://chat.example.com/ws', 'https://api.example.com', 'http:', 'WSS://chat.example.com/ws'],
    ['"//host" on an https page', '//chat.example.com/ws', 'http://api', 'https:', 'wss://chat.example.com/ws'],
    ['"//host" on an app page', '//chat.example.com/ws', 'https://api', 'app:', 'ws://chat.example.com/ws'],
    ['nothing', '  ', 'https://api.example.com', 'https:', ''],
  ])('%s', (_name, raw, origin, protocol, expected) => {
    expect(resolveChatSocketUrl(raw, origin, protocol)).toBe(expected)
  })

  it.each([
    ['15 s as asked', 15, 15_000],
    ['0 counts as 30 s', 0, 30_000],
    ['not a number counts as 30 s', NaN, 30_000],
    ['missing counts as 30 s', undefined, 30_000],
    ['a text counts as 30 s', '15', 30_000],
    ['a negative value: no heartbeat', -1, null],
    ['0.001 s is held at 5 s', 0.001, 5_000],
    ['0.5 s is held at 5 s', 0.5, 5_000],
    ['3e6 s is held at one hour', 3e6, 3_600_000],
    ['infinity counts as 30 s', Infinity, 30_000],
  ])('heartbeat: %s', (_name, seconds, expected) => {
    expect(heartbeatIntervalMs(seconds)).toBe(expected)
  })

  it('waits 1.2, 2.4, 4.8, 9.6 s and then 12 s between attempts', () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(reconnectDelay)).toEqual([1200, 2400, 4800, 9600, 12_000, 12_000, 12_000])
  })

  it('reads the socket configuration with its defaults', () => {
    expect(readSocketConfig({ ws_url: ' /ws ', ping_interval: '15' })).toEqual({ ws_url: '/ws', ping_interval: 15 })
    expect(readSocketConfig({})).toEqual({ ws_url: '', ping_interval: 30 })
    expect(readSocketConfig({ ws_url: 5, ping_interval: 'soon' })).toEqual({ ws_url: '', ping_interval: 30 })
    expect(readSocketConfig(null)).toEqual({ ws_url: '', ping_interval: 30 })
  })

  it('writes the frames with their keys in order', () => {
    expect(authFrame('t-1')).toBe('{"action":"auth","role":"user","token":"t-1"}')
    expect(sendFrame('你好', 'text')).toBe('{"action":"send","content":"你好","msg_type":"text"}')
  })
})

describe('reading frames', () => {
  it.each([
    ['new_message with data.content', { action: 'new_message', data: { content: 'a' } }, 'chat'],
    ['type chat.new_message without text', { type: 'chat.new_message' }, 'chat'],
    ['event message', { event: 'message' }, 'chat'],
    ['error with a text comes first as chat', { action: 'error', message: '出错了' }, 'chat'],
    ['auth_success with nothing else', { action: 'auth_success' }, 'auth'],
    ['type auth_success', { type: 'auth_success' }, 'auth'],
    ['auth', { action: 'auth' }, 'auth'],
    ['pong', { action: 'pong' }, 'pong'],
    ['ack', { action: 'ack' }, 'pong'],
    ['error alone', { action: 'error', code: 5 }, 'error'],
    ['an unknown action', { action: 'typing' }, 'other'],
    ['a list', [1, 2], 'other'],
    ['a number', 42, 'other'],
  ])('%s', (_name, frame, kind) => {
    expect(classifyFrame(frame)).toBe(kind)
  })

  it.each([
    ['data with sender_type 2', { action: 'new_message', data: { content: '你好', sender_type: 2, id: 5 } }, { role: 'agent', messageType: 'text', text: '你好', id: '5', clientMessageId: '5', author: '客服甲' }],
    ['data.message with an imageUrl', { data: { message: { imageUrl: 'https://cdn/x.png' } } }, { messageType: 'image', imageUrl: 'https://cdn/x.png', text: '' }],
    ['msg_type image takes the body as the address', { message: { content: '/u/1.png', msg_type: 'image', senderType: 1 } }, { role: 'user', imageUrl: '/u/1.png', author: '用户' }],
    ['text from text, session from session_id', { action: 'message', text: 'hi', session_id: 'other', role: 'user' }, { text: 'hi', sessionId: 'other', role: 'user' }],
    ['empty content falls to text', { content: '', text: 'fallback' }, { text: 'fallback' }],
    ['time text and read flag', { content: 'x', create_time: 1717000000, time: '刚刚', is_read: 1, sender_type: '1' }, { time: '刚刚', timestamp: 1717000000, isRead: true, role: 'user' }],
    ['is_read "1" is not read', { content: 'x', is_read: '1' }, { isRead: false }],
    ['raw text that is not JSON', 'plain words', { text: 'plain words', role: 'agent', messageType: 'text' }],
  ])('%s', (_name, frame, expected) => {
    expect(normalizeIncomingMessage(frame, 'default', '客服甲')).toMatchObject(expected)
  })

  it.each([
    ['an empty imageUrl beside a url', { imageUrl: '', url: 'https://cdn/u.png' }, { messageType: 'image', imageUrl: 'https://cdn/u.png', text: '' }],
    ['an empty imageUrl inside data, beside a url', { action: 'new_message', data: { imageUrl: '', url: '/u/2.png', sender_type: 2 } }, { messageType: 'image', imageUrl: '/u/2.png', role: 'agent' }],
    ['an empty imageUrl with the address as content', { imageUrl: '', content: '/u/3.png' }, { messageType: 'image', imageUrl: '/u/3.png', text: '' }],
    ['an empty imageUrl and an empty url', { imageUrl: '', url: '', content: '/u/4.png' }, { messageType: 'image', imageUrl: '/u/4.png' }],
    ['an empty imageUrl and nothing else', { imageUrl: '' }, null],
  ])('frame with %s', (_name, frame, expected) => {
    expect(classifyFrame(frame)).toBe('chat')
    const message = normalizeIncomingMessage(frame, 'default', '客服甲')
    if (expected === null) expect(message).toBeNull()
    else expect(message).toMatchObject(expected)
  })

  it('gives no message for frames without text or picture', () => {
    expect(normalizeIncomingMessage({ action: 'message', content: '   ' })).toBeNull()
    expect(normalizeIncomingMessage({ action: 'new_message', data: { content: 5 } })).toBeNull()
    expect(normalizeIncomingMessage('[1,2]')).toBeNull()
  })

  it('reads history entries', () => {
    expect(historyEntryToMessage({ id: 3, sender_type: 1, content: 'q', create_time: 1717000000, is_read: 1 })).toMatchObject({
      id: '3', clientMessageId: '3', role: 'user', author: '用户', messageType: 'text', text: 'q', timestamp: 1717000000, isRead: true,
    })
    const image = historyEntryToMessage({ sender_type: 2, content: '/p.png', msg_type: 'image', sender_name: '小王', sender_avatar: '/a.png' })
    expect(image).toMatchObject({ role: 'agent', author: '小王', messageType: 'image', imageUrl: '/p.png', text: '', clientMessageId: '', sender_avatar: '/a.png' })
    expect(image.id).toMatch(/^msg-/)
    expect(historyEntryToMessage({}).author).toBe('客服')
  })
})

describe('history length', () => {
  const entries = (count: number, firstTime: number, step: number) =>
    Array.from({ length: count }, (_, i) => ({ id: i + 1, content: `m${i + 1}`, create_time: firstTime + i * step }))

  it.each([
    { name: '200 entries stay as they are', list: entries(200, 1_700_000_000, 1), first: 1, last: 200 },
    { name: 'oldest first: the last 200 of 250', list: entries(250, 1_700_000_000, 1), first: 51, last: 250 },
    { name: 'newest first: the first 200 of 250', list: entries(250, 1_700_000_000, -1), first: 1, last: 200 },
    { name: 'no times: the last 200 of 201', list: entries(201, 0, 0), first: 2, last: 201 },
  ])('$name', ({ list, first, last }) => {
    const kept = newestHistoryEntries(list, 200)
    expect(kept).toHaveLength(Math.min(200, list.length))
    expect(kept[0]!.id).toBe(first)
    expect(kept[kept.length - 1]!.id).toBe(last)
  })
})

describe('merging a message into a conversation', () => {
  const pending = (text: string) => createChatMessage({ role: 'user', text, pending: true })

  it('drops a message whose id or client id is already there', () => {
    const first = createChatMessage({ id: '1', clientMessageId: 'c1', text: 'a' })
    expect(mergeMessage([first], createChatMessage({ id: '1', text: 'b' })).outcome).toBe('duplicate')
    expect(mergeMessage([first], createChatMessage({ id: '2', clientMessageId: 'c1', text: 'b' })).outcome).toBe('duplicate')
    expect(mergeMessage([first], createChatMessage({ id: '3', clientMessageId: '', text: 'b' })).outcome).toBe('appended')
  })

  it('lets a server copy replace the pending bubble in place', () => {
    const list = [pending('hi'), createChatMessage({ text: 'agent' })]
    const copy = createChatMessage({ id: '77', role: 'user', text: 'hi' })
    const { list: merged, outcome } = mergeMessage(list, copy)
    expect(outcome).toBe('merged')
    expect(merged.map((m) => [m.id, m.pending])).toEqual([['77', false], [list[1]!.id, false]])
    expect(list[0]!.pending).toBe(true)
  })

  // Bubbles of the member: s = still being sent, u = shown as not delivered, d = delivered (the
  // service's copy came); each holds the text given. The copy is the service's copy of 'hi'.
  const bubble = (kind: string, text = 'hi') =>
    createChatMessage({ id: `${kind}-${text}`, role: 'user', text, pending: kind !== 'd', undelivered: kind === 'u' })
  it.each([
    { name: 'the one bubble being sent', list: ['s'], into: undefined, settles: 's-hi' },
    { name: 'a newer bubble being sent, not an older one shown as not delivered', list: ['u', 's'], into: undefined, settles: 's-hi' },
    { name: 'a bubble being sent before a newer one shown as not delivered', list: ['s', 'u'], into: undefined, settles: 's-hi' },
    { name: 'a bubble shown as not delivered when none is being sent (a late copy)', list: ['d', 'u'], into: undefined, settles: 'u-hi' },
    { name: 'the bubble the history check names', list: ['u', 's'], into: 'u-hi', settles: 'u-hi' },
    { name: 'no delivered bubble: the copy goes last', list: ['d'], into: undefined, settles: null },
    { name: 'no bubble of other content', list: ['s:bye'], into: undefined, settles: null },
  ])('lets a copy settle $name', ({ list, into, settles }) => {
    const bubbles = list.map((entry) => {
      const [kind, text] = entry.split(':')
      return bubble(kind!, text)
    })
    const copy = createChatMessage({ id: '900', role: 'user', text: 'hi' })
    const { list: merged, outcome, replaced } = mergeMessage(bubbles, copy, undefined, into)
    expect(outcome).toBe(settles ? 'merged' : 'appended')
    expect(replaced?.id ?? null).toBe(settles)
    expect(merged).toHaveLength(settles ? bubbles.length : bubbles.length + 1)
    // The settled bubble takes the copy in place, no longer waiting; the others stay as they were.
    merged.forEach((message, index) => {
      if (message.id === '900') expect([index, message.pending, message.undelivered]).toEqual([settles ? bubbles.findIndex((b) => b.id === settles) : bubbles.length, false, undefined])
      else expect(message).toBe(bubbles[index])
    })
  })

  it('keeps a text the member sends twice as two bubbles, each settled by one copy', () => {
    let list = mergeMessage([], bubble('s')).list
    list = mergeMessage(list, createChatMessage({ id: 'again', role: 'user', text: 'hi', pending: true })).list
    expect(list.map((m) => m.id)).toEqual(['s-hi', 'again'])
    list = mergeMessage(list, createChatMessage({ id: '901', role: 'user', text: 'hi' })).list
    list = mergeMessage(list, createChatMessage({ id: '902', role: 'user', text: 'hi' })).list
    expect(list.map((m) => m.pending)).toEqual([false, false])
    expect(list.map((m) => m.id).sort()).toEqual(['901', '902'])
  })

  it('finds the copy of a message among history entries neither known when it was sent nor taken', () => {
    const entries = ['1', '2', '3', '4'].map((id) => createChatMessage({ id, role: id === '4' ? 'agent' : 'user', text: 'hi' }))
    const message = createChatMessage({ role: 'user', text: 'hi', pending: true, knownIds: ['1'] })
    expect(findServiceCopy(entries, message, new Set())?.id).toBe('2')
    expect(findServiceCopy(entries, message, new Set(['2']))?.id).toBe('3')
    expect(findServiceCopy(entries, message, new Set(['2', '3']))).toBeNull()
    expect(findServiceCopy(entries, { ...message, messageType: 'image', text: '', imageUrl: 'hi' }, new Set())).toBeNull()
  })

  it('does not merge a support message or a different picture', () => {
    const image = createChatMessage({ role: 'user', messageType: 'image', imageUrl: '/a.png', pending: true })
    expect(mergeMessage([image], createChatMessage({ role: 'user', messageType: 'image', imageUrl: '/b.png' })).outcome).toBe('appended')
    expect(mergeMessage([pending('x')], createChatMessage({ role: 'agent', text: 'x' })).outcome).toBe('appended')
  })

  it('keeps at most the given number of messages', () => {
    let list = [] as ReturnType<typeof createChatMessage>[]
    for (let i = 0; i < 7; i += 1) list = mergeMessage(list, createChatMessage({ id: String(i), text: String(i) }), 5).list
    expect(list.map((m) => m.id)).toEqual(['2', '3', '4', '5', '6'])
  })

  it('summarises a message in at most 22 characters', () => {
    expect(messageSummary(createChatMessage({ text: '一二三四五六七八九十一二三四五六七八九十一二三四' }))).toHaveLength(22)
    expect(messageSummary(createChatMessage({ messageType: 'image', imageUrl: '/a' }))).toBe('发送了一张图片')
    expect(messageSummary(createChatMessage())).toBe('新消息')
  })
})

describe('service desk record and picture addresses', () => {
  it('builds the desk from the dashboard user', () => {
    const frame = createDashboardFrame()
    const desk = buildServiceDesk({ ...frame, user: { ...frame.user, nickname: '小李', phone: '13800138000', onlineStatus: '' } })
    expect(desk).toMatchObject({ title: '在线客服中心', currentUserName: '小李', agent: { name: '小李 专属客服', phone: '138****8000', status: '在线' } })
    expect(desk.agent.avatar).toBe(SUPPORT_AVATAR_URL)
    const bare = buildServiceDesk({ ...frame, user: { ...frame.user, nickname: '', phone: '', avatar: '' } })
    expect(bare).toMatchObject({ currentUserName: '当前账号', agent: { name: '在线客服', phone: '未登录' } })
  })

  it('makes the support avatar a 160 x 160 SVG data URL', () => {
    expect(SUPPORT_AVATAR_URL.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true)
    const svg = decodeURIComponent(SUPPORT_AVATAR_URL.slice(SUPPORT_AVATAR_URL.indexOf(',') + 1))
    expect(svg).toContain('width="160" height="160"')
    expect(svg).toContain('rx="40"')
    expect(svg).toContain('>客</text>')
  })

  it('resolves pictures and avatars', () => {
    expect(chatImageSrc('data:image/png;base64,AA')).toBe('data:image/png;base64,AA')
    expect(chatImageSrc('/uploads/a.png')).toBe(`${API_ORIGIN}/uploads/a.png`)
    expect(avatarSrc('./a.png')).toBe('./a.png')
    expect(avatarSrc('u/a.png')).toBe(`${API_ORIGIN}/u/a.png`)
    expect(messageAvatarSrc({ role: 'agent', sender_avatar: ` '/s.png" ` }, '/m.png', '/g.png')).toBe('/s.png')
    expect(messageAvatarSrc({ role: 'user', sender_avatar: ' `` ' }, '/m.png', '/g.png')).toBe('/m.png')
    expect(messageAvatarSrc({ role: 'agent', sender_avatar: '' }, '', '')).toMatch(/avatar/)
  })

  it.each([
    { address: '/m.png', css: 'url("/m.png")' },
    { address: 'data:image/png;base64,AA==', css: 'url("data:image/png;base64,AA==")' },
    // Nothing in an address ends the string: it stays one picture's address.
    { address: 'a.png"), url("//elsewhere/b.png', css: 'url("a.png\\22 ), url(\\22 //elsewhere/b.png")' },
    { address: 'a\\"b', css: 'url("a\\5c \\22 b")' },
    { address: 'a\nb\rc\fd', css: 'url("a\\a b\\d c\\c d")' },
  ])('writes the avatar $address as a CSS url', ({ address, css }) => {
    expect(cssUrl(address)).toBe(css)
  })
})

describe('chat requests', () => {
  it('asks for page 1 of 30 and reads list, else messages', async () => {
    const transport = useTransport(apiClient, (config) =>
      config.url === '/api/chat/history' ? { data: { code: 0, data: { messages: [{ id: 1 }] } } } : { data: { code: 0, data: { ws_url: '/ws', ping_interval: 15 } } },
    )
    expect(await fetchChatHistory(1, 30)).toEqual([{ id: 1 }])
    expect(transport.seen[0]!.params).toEqual({ page: 1, limit: 30 })
    expect(await fetchChatSocketConfig()).toEqual({ ws_url: '/ws', ping_interval: 15 })
  })

  it('posts content and msg_type in this order', async () => {
    const transport = useTransport(apiClient, () => ({ data: { code: 0, data: null } }))
    await postChatMessage({ content: 'hi', msg_type: 'text' })
    expect(transport.seen[0]!.method).toBe('post')
    expect(transport.seen[0]!.data).toBe('{"content":"hi","msg_type":"text"}')
  })

  it.each([
    ['code 0 with url', { code: 0, data: { url: '/u/1.png', path: '/p' } }, '/u/1.png'],
    ['code 200 with path', { code: 200, data: { path: '/p/2.png' } }, '/p/2.png'],
    ['code 0 with nothing', { code: 0, data: {} }, ''],
  ])('upload: %s', async (_name, reply, expected) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(reply))))
    expect(await uploadChatImage(new Blob(['x'], { type: 'image/png' }))).toBe(expected)
  })

  it.each([
    ['code "200" as text', { code: '200', message: '文本代码', data: { url: '/u' } }, '文本代码'],
    ['a failure without message', { code: 500 }, '上传失败'],
  ])('upload fails on %s', async (_name, reply, message) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(reply))))
    await expect(uploadChatImage(new Blob(['x'], { type: 'image/png' }))).rejects.toThrow(message)
  })

  it('sends only the "token" key as Authorization on upload', async () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response('{"code":0,"data":{"url":"/u"}}'))
    vi.stubGlobal('fetch', fetchMock)
    localStorage.setItem('access_token', 'other-key')
    await uploadChatImage(new Blob(['x'], { type: 'image/png' }))
    expect(fetchMock.mock.calls[0]![1].headers).toEqual({})
    localStorage.setItem('token', 'raw-token')
    await uploadChatImage(new Blob(['x'], { type: 'image/png' }))
    expect(fetchMock.mock.calls[1]![0]).toBe(`${API_ORIGIN}/api/chat/uploadImage`)
    expect(fetchMock.mock.calls[1]![1].headers).toEqual({ Authorization: 'raw-token' })
  })
})
