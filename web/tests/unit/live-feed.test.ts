import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast, showToast } from 'vant'
import { getLiveList } from '@/api/live'
import { MAX_LOADED_ROOMS, useLiveList } from '@/composables/useLiveList'
import { FLV_PLAYER_SCRIPT, FLV_SCRIPT_LOAD_FAILED } from '@/composables/useFlvPlayerLibrary'
import LiveScriptFeed from '@/views/script/LiveScriptFeed.vue'
import ScriptContent from '@/views/script/ScriptContent.vue'
import { isFlvAddress } from '@/views/script/liveRoom'
import { MAX_LINES_PER_REPLY } from '@/utils/readers'
import { LOGIN_CHANGED_EVENT } from '@/services/pageEvents'
import { flushPromises } from './helpers'
import { OWN_BACKDROP_CLASS } from '@/composables/useOwnBackdrop'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showFailToast: vi.fn(),
}))
vi.mock('@/api/live', () => ({ getLiveList: vi.fn() }))

const listRequest = vi.mocked(getLiveList)
const toast = vi.mocked(showToast)
const failToast = vi.mocked(showFailToast)

// ---- a fake FLV player library ----

interface FakePlayer {
  url: string
  config: unknown
  attached: HTMLMediaElement | null
  destroyed: boolean
  played: number
  listeners: Record<string, (...args: unknown[]) => void>
}

const players: FakePlayer[] = []
let flvSupported = true

const fakeLibrary = {
  isSupported: () => flvSupported,
  Events: { ERROR: 'error', LOADING_COMPLETE: 'loading_complete' },
  createPlayer(source: { url: string }, config: unknown) {
    const record: FakePlayer = { url: source.url, config, attached: null, destroyed: false, played: 0, listeners: {} }
    players.push(record)
    return {
      on: (event: string, listener: (...args: unknown[]) => void) => (record.listeners[event] = listener),
      attachMediaElement: (element: HTMLMediaElement) => (record.attached = element),
      load: () => {},
      play: () => {
        record.played += 1
        return Promise.resolve()
      },
      pause: () => {},
      unload: () => {},
      detachMediaElement: () => (record.attached = null),
      destroy: () => (record.destroyed = true),
    }
  },
}

const livePlayers = () => players.filter((player) => !player.destroyed)

function installLibrary() {
  ;(window as unknown as Record<string, unknown>).mpegts = fakeLibrary
}

/** Script elements the feed added to the head; kept out of the document so that nothing fetches them. */
const addedScripts: HTMLScriptElement[] = []
const playerScripts = () => addedScripts.filter((script) => script.getAttribute('src') === FLV_PLAYER_SCRIPT.url)

// ---- rooms and pages ----

const flvRoom = (n: number) => ({ id: n, title: `房间 ${n}`, hostNickname: `主播 ${n}`, flv_url: `http://127.0.0.1:1/live/room-${n}.flv` })

/** A service with `total` rooms (undefined: no `total` field, one page) of the given shape. */
function serveRooms(total: number | undefined, room: (n: number) => Record<string, unknown> = flvRoom, failPages: number[] = []) {
  listRequest.mockImplementation(async (query = {}) => {
    const page = query.page ?? 1
    const limit = query.limit ?? 10
    if (failPages.includes(page)) throw new Error('列表暂不可用')
    const count = total ?? limit
    const list = []
    for (let n = (page - 1) * limit + 1; n <= Math.min(count, page * limit); n += 1) list.push(room(n))
    return total === undefined ? { list } : { list, total }
  })
}

const pagesRequested = () => listRequest.mock.calls.map(([query]) => query?.page)

let wrapper: VueWrapper | null = null

/** The feed (or its page frame) inside a view cache, shown while `shown` is on (another view otherwise). */
async function mountInViewCache(view: typeof LiveScriptFeed | typeof ScriptContent = LiveScriptFeed) {
  vi.spyOn(Math, 'random').mockReturnValue(0)
  const shown = ref(true)
  const Other = defineComponent({ name: 'OtherView', render: () => h('p', 'other') })
  const Host = defineComponent({
    setup: () => () => h(KeepAlive, null, [shown.value ? h(view, { key: 'feed' }) : h(Other, { key: 'other' })]),
  })
  const host = mount(Host, { attachTo: document.body })
  await settle()
  return { host, shown }
}

type FeedApi = { next(): void; previous(): void; playCurrentRoom(): Promise<void> }

async function mountFeed(randomValue = 0) {
  vi.spyOn(Math, 'random').mockReturnValue(randomValue)
  wrapper = mount(LiveScriptFeed, { attachTo: document.body })
  await settle()
  return wrapper
}

async function settle() {
  await flushPromises(20)
  await nextTick()
  await flushPromises(20)
}

const feed = () => wrapper!.vm as unknown as FeedApi
const title = () => wrapper!.find('.live-script-feed__title').text()
const video = () => wrapper!.find('video').element as HTMLVideoElement
const errorText = () => wrapper!.find('.live-script-feed__state--error').text()
const isLoadingShown = () => wrapper!.find('.live-script-feed__state--loading').exists()

/** One step, then past the 320 ms switch lock. */
async function step(direction: 'next' | 'previous') {
  feed()[direction]()
  await settle()
  vi.advanceTimersByTime(320)
}

beforeEach(() => {
  vi.useFakeTimers()
  // The rooms are member data: the feed is shown to a signed-in member.
  localStorage.setItem('token', 'member-token')
  players.length = 0
  flvSupported = true
  listRequest.mockReset()
  toast.mockClear()
  failToast.mockClear()
  installLibrary()
  addedScripts.length = 0
  const append = document.head.appendChild.bind(document.head)
  vi.spyOn(document.head, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    if (node instanceof HTMLScriptElement) {
      addedScripts.push(node)
      return node
    }
    return append(node)
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  localStorage.clear()
  vi.useRealTimers()
  vi.restoreAllMocks()
  delete (window as unknown as Record<string, unknown>).mpegts
})

describe('live list paging', () => {
  it('fetches page 2 on room 9 and page 3 on room 19 of 25, then wraps to room 1', async () => {
    serveRooms(25)
    await mountFeed(0)
    expect(title()).toBe('房间 1')
    expect(pagesRequested()).toEqual([1])
    expect(listRequest.mock.calls[0][0]).toEqual({ page: 1, limit: 10, keyword: '' })
    for (let room = 2; room <= 25; room += 1) {
      await step('next')
      expect(title()).toBe(`房间 ${room}`)
      if (room === 8) expect(pagesRequested()).toEqual([1])
      if (room === 9) expect(pagesRequested()).toEqual([1, 2])
      if (room === 18) expect(pagesRequested()).toEqual([1, 2])
      if (room === 19) expect(pagesRequested()).toEqual([1, 2, 3])
    }
    await step('next')
    expect(title()).toBe('房间 1')
    expect(pagesRequested()).toEqual([1, 2, 3])
  })

  it.each([
    { name: 'next from a random start on room 10 wraps without a fetch', action: 'next' as const, room: 1, pages: [1] },
    { name: 'previous from a random start on room 10 fetches page 2', action: 'previous' as const, room: 9, pages: [1, 2] },
  ])('$name', async ({ action, room, pages }) => {
    serveRooms(30)
    await mountFeed(0.95)
    expect(title()).toBe('房间 10')
    expect(pagesRequested()).toEqual([1]) // a random pick runs no near-end rule
    expect(players.map((player) => player.url)).toEqual([flvRoom(10).flv_url]) // only the picked room started
    await step(action)
    expect(title()).toBe(`房间 ${room}`)
    expect(pagesRequested()).toEqual(pages)
  })

  it('never asks for a second page when the page has no total', async () => {
    serveRooms(undefined)
    await mountFeed(0)
    for (let room = 0; room < 12; room += 1) await step('next')
    expect(pagesRequested()).toEqual([1])
  })

  it('keeps the page number advanced after a failed next page', async () => {
    serveRooms(40, flvRoom, [2])
    await mountFeed(0.75) // room 8
    await step('next') // room 9: page 2 fails
    expect(pagesRequested()).toEqual([1, 2])
    expect(failToast).toHaveBeenCalledWith('列表暂不可用')
    await step('next') // room 10: the next attempt asks for page 3
    expect(pagesRequested()).toEqual([1, 2, 3])
    await step('next')
    expect(title()).toBe('房间 21') // page 3 was appended after the first ten
  })
})

describe('how much of the list is held', () => {
  const huge = (page: number) => Array.from({ length: 20_000 }, (_, index) => flvRoom(page * 20_000 + index))
  it.each([
    { name: 'a service that never runs out of rooms', serve: () => serveRooms(10_000_000), first: 10 },
    { name: 'replies far longer than a page', serve: () => listRequest.mockImplementation(async (query = {}) => ({ list: huge(query.page ?? 1), total: 10_000_000 })), first: MAX_LINES_PER_REPLY },
  ])('$name: paging ends at the bound', async ({ serve, first }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'info').mockImplementation(() => {})
    serve()
    const rooms = useLiveList()
    await rooms.loadLiveList(true)
    expect(rooms.list.value).toHaveLength(first)
    for (let attempt = 0; attempt < 2 * MAX_LOADED_ROOMS && !rooms.finished.value; attempt += 1) await rooms.loadMore()
    expect(rooms.finished.value).toBe(true)
    expect(rooms.list.value).toHaveLength(MAX_LOADED_ROOMS)
    const requests = listRequest.mock.calls.length
    await rooms.loadMore()
    expect(listRequest.mock.calls).toHaveLength(requests)
  })
})

describe('gestures and the switch lock', () => {
  const viewport = () => wrapper!.find('.live-script-feed__viewport')
  const touch = (y: number) => ({ changedTouches: [{ clientY: y }], touches: [{ clientY: y }] })

  it('shows no arrows for a single room, ignores every gesture and still plays it', async () => {
    serveRooms(1)
    await mountFeed(0)
    expect(wrapper!.find('.live-script-feed__nav').exists()).toBe(false)
    await viewport().trigger('wheel', { deltaY: 120 })
    await viewport().trigger('touchstart', touch(400))
    await viewport().trigger('touchend', touch(200))
    await viewport().trigger('pointerdown', { pointerType: 'mouse', button: 0, clientY: 400 })
    await viewport().trigger('pointerup', { pointerType: 'mouse', button: 0, clientY: 200 })
    await settle()
    expect(title()).toBe('房间 1')
    expect(livePlayers()).toHaveLength(1)
    expect(livePlayers()[0].attached).toBe(video())
    expect(livePlayers()[0].played).toBe(1)
  })

  it('moves on a wheel turn of 48 but not 47, and holds further turns for 320 ms', async () => {
    serveRooms(5)
    await mountFeed(0)
    await viewport().trigger('wheel', { deltaY: 47 })
    expect(title()).toBe('房间 1')
    await viewport().trigger('wheel', { deltaY: 48 })
    expect(title()).toBe('房间 2')
    vi.advanceTimersByTime(200)
    await viewport().trigger('wheel', { deltaY: 48 })
    expect(title()).toBe('房间 2')
    vi.advanceTimersByTime(200) // 400 ms after the first move
    await viewport().trigger('wheel', { deltaY: 48 })
    expect(title()).toBe('房间 3')
    vi.advanceTimersByTime(400)
    await viewport().trigger('wheel', { deltaY: -48 })
    expect(title()).toBe('房间 2')
    // the arrows share the lock
    wrapper!.find('button[aria-label="下一个直播间"]').trigger('click')
    await nextTick()
    expect(title()).toBe('房间 2')
  })

  it.each([
    { name: 'touch 60 px up', events: [['touchstart', touch(300)], ['touchend', touch(240)]], room: '房间 3' },
    { name: 'touch 60 px down', events: [['touchstart', touch(300)], ['touchend', touch(360)]], room: '房间 1' },
    { name: 'touch 30 px up', events: [['touchstart', touch(300)], ['touchend', touch(270)]], room: '房间 2' },
    { name: 'touch 30 px down', events: [['touchstart', touch(300)], ['touchend', touch(330)]], room: '房间 2' },
    { name: 'primary-button drag 60 px up', events: [['pointerdown', { pointerType: 'mouse', button: 0, clientY: 300 }], ['pointerup', { pointerType: 'mouse', button: 0, clientY: 240 }]], room: '房间 3' },
    { name: 'secondary-button drag 60 px up', events: [['pointerdown', { pointerType: 'mouse', button: 2, clientY: 300 }], ['pointerup', { pointerType: 'mouse', button: 2, clientY: 240 }]], room: '房间 2' },
    { name: 'cancelled drag', events: [['pointerdown', { pointerType: 'mouse', button: 0, clientY: 300 }], ['pointercancel', {}], ['pointerup', { pointerType: 'mouse', button: 0, clientY: 200 }]], room: '房间 2' },
  ] as const)('$name', async ({ events, room }) => {
    serveRooms(5)
    await mountFeed(0.2) // room 2
    for (const [type, init] of events) await viewport().trigger(type, init)
    expect(title()).toBe(room)
  })
})

describe('starting a room', () => {
  it.each([
    ['http://h/live/a.FLV', true],
    ['http://h/live/a.flv?token=1', true],
    ['http://h/live/a.mp4', false],
    ['http://h/live/a.flv/', false],
    ['http://h/live/a.flv.mp4', false],
  ])('%s takes the FLV path: %s', async (address, flv) => {
    expect(isFlvAddress(address)).toBe(flv)
    serveRooms(1, () => ({ title: '房间', flv_url: address }))
    await mountFeed(0)
    expect(players.map((player) => player.url)).toEqual(flv ? [address] : [])
    expect(video().getAttribute('src')).toBe(flv ? null : address)
  })

  it('creates the player live, without worker or stash buffer, with source-buffer clean-up keeping seconds', async () => {
    serveRooms(1)
    await mountFeed(0)
    expect(players[0].config).toEqual({
      enableWorker: false,
      enableStashBuffer: false,
      autoCleanupSourceBuffer: true,
      autoCleanupMaxBackwardDuration: 6,
      autoCleanupMinBackwardDuration: 3,
    })
    expect(video().muted).toBe(false)
    expect(video().volume).toBe(1)
  })

  it.each([
    { name: 'a blank flv_url falls back to url', room: { flv_url: '   ', url: ' http://h/a.mp4 ', title: '甲' }, src: 'http://h/a.mp4', title: '甲' },
    { name: 'a numeric title is skipped for the next title field', room: { url: 'http://h/a.mp4', title: 42, name: '乙' }, src: 'http://h/a.mp4', title: '乙' },
    { name: 'no title field gives the numbered fallback', room: { url: 'http://h/a.mp4', title: 42 }, src: 'http://h/a.mp4', title: '直播间 1' },
  ])('$name', async ({ room, src, title: expected }) => {
    serveRooms(1, () => room)
    await mountFeed(0)
    expect(video().getAttribute('src')).toBe(src)
    expect(title()).toBe(expected)
    expect(wrapper!.find('.live-script-feed__subtitle').exists()).toBe(false)
  })

  it('shows the missing address, and stops the previous stream when stepping onto such a room', async () => {
    serveRooms(3, (n) => (n === 2 ? { title: '空房间' } : flvRoom(n)))
    await mountFeed(0)
    expect(livePlayers()).toHaveLength(1)
    await step('next')
    expect(title()).toBe('空房间')
    expect(errorText()).toBe('当前直播没有播放地址')
    expect(livePlayers()).toHaveLength(0)
    await step('next')
    expect(wrapper!.find('.live-script-feed__state--error').exists()).toBe(false)
    expect(livePlayers().map((player) => player.url)).toEqual([flvRoom(3).flv_url])
  })

  it.each([
    { name: 'a room without address', next: { title: '空房间' }, error: '当前直播没有播放地址', supported: true },
    { name: 'an FLV room the environment cannot play', next: flvRoom(2), error: '当前环境不支持 FLV 播放', supported: false },
  ])('stops the previous plain video when stepping onto $name', async ({ next, error, supported }) => {
    flvSupported = supported
    serveRooms(2, (n) => (n === 1 ? { title: '点播', url: 'http://h/clip.mp4' } : next))
    await mountFeed(0)
    expect(video().getAttribute('src')).toBe('http://h/clip.mp4')
    await step('next')
    expect(errorText()).toBe(error)
    expect(video().getAttribute('src')).toBe(null)
  })

  it('hides the loading indicator after 8,000 ms without ready and without an error', async () => {
    serveRooms(2)
    await mountFeed(0)
    expect(isLoadingShown()).toBe(true)
    vi.advanceTimersByTime(7999)
    await nextTick()
    expect(isLoadingShown()).toBe(true)
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(isLoadingShown()).toBe(false)
    expect(wrapper!.find('.live-script-feed__state--error').exists()).toBe(false)
  })

  it.each([
    { name: 'playing clears the indicator', fire: () => video().dispatchEvent(new Event('playing')), error: '', freed: false },
    { name: 'a video error shows the load failure', fire: () => video().dispatchEvent(new Event('error')), error: '直播加载失败', freed: false },
    { name: 'a player error shows its message', fire: () => players[0].listeners.error('NetworkError', 'HttpStatusCodeInvalid', { msg: '连接被拒绝' }), error: '连接被拒绝', freed: true },
    { name: 'a player error without message shows its detail', fire: () => players[0].listeners.error('NetworkError', 'HttpStatusCodeInvalid', {}), error: 'HttpStatusCodeInvalid', freed: true },
    { name: 'a player error without either', fire: () => players[0].listeners.error('NetworkError', '', null), error: '直播加载失败', freed: true },
    { name: 'a live stream whose connection ends', fire: () => players[0].listeners.loading_complete(), error: '直播加载失败', freed: true },
  ])('$name', async ({ fire, error, freed }) => {
    serveRooms(2)
    await mountFeed(0)
    fire()
    await settle()
    expect(isLoadingShown()).toBe(false)
    expect(wrapper!.find('.live-script-feed__state--error').exists()).toBe(error !== '')
    if (error) expect(errorText()).toBe(error)
    // A failed live stream is stopped, so its buffered seconds neither loop nor sound behind the layer,
    // and what its element reports afterwards does not change the layer.
    expect(livePlayers()).toHaveLength(freed ? 0 : 1)
    expect(players[0].attached).toBe(freed ? null : video())
    if (freed) {
      video().dispatchEvent(new Event('canplay'))
      video().dispatchEvent(new Event('error'))
      await nextTick()
      expect(errorText()).toBe(error)
    }
  })

  it('frees only the failed stream: an end reported by a superseded player changes nothing', async () => {
    serveRooms(3)
    await mountFeed(0)
    const first = players[0]
    await step('next')
    first.listeners.loading_complete()
    await settle()
    expect(wrapper!.find('.live-script-feed__state--error').exists()).toBe(false)
    expect(livePlayers().map((player) => player.url)).toEqual([flvRoom(2).flv_url])
  })

  it('keeps plain video rooms looping', async () => {
    serveRooms(1, () => ({ title: '点播', url: 'http://h/clip.mp4' }))
    await mountFeed(0)
    expect(video().loop).toBe(true)
    expect(video().getAttribute('src')).toBe('http://h/clip.mp4')
  })

  it('says so when the environment cannot play FLV', async () => {
    flvSupported = false
    serveRooms(2)
    await mountFeed(0)
    expect(errorText()).toBe('当前环境不支持 FLV 播放')
    expect(players).toHaveLength(0)
  })

  it('leaves exactly one player after two quick starts', async () => {
    serveRooms(3)
    await mountFeed(0)
    void feed().playCurrentRoom()
    void feed().playCurrentRoom()
    await settle()
    expect(livePlayers()).toHaveLength(1)
    expect(livePlayers()[0].attached).toBe(video())
    expect(players.filter((player) => player.played > 0 && !player.destroyed)).toHaveLength(1)
  })
})

describe('loading the player script', () => {
  beforeEach(() => {
    delete (window as unknown as Record<string, unknown>).mpegts
  })

  it('adds one digest-checked script, and a start overtaken while it loads creates nothing', async () => {
    serveRooms(3)
    await mountFeed(0)
    const [script] = playerScripts()
    expect(playerScripts()).toHaveLength(1)
    expect(script.async).toBe(true)
    expect(script.integrity).toBe(FLV_PLAYER_SCRIPT.integrity)
    expect(script.integrity).toMatch(/^sha384-[A-Za-z0-9+/]{64}$/)
    expect(script.getAttribute('crossorigin')).toBe('anonymous')
    expect(isLoadingShown()).toBe(true)
    await step('next') // overtakes the first start while the script is still loading
    expect(playerScripts()).toHaveLength(1)
    installLibrary()
    script.dispatchEvent(new Event('load'))
    await settle()
    expect(players.map((player) => player.url)).toEqual([flvRoom(2).flv_url])
  })

  it('creates no player after the view was left while the script was loading', async () => {
    serveRooms(3)
    const { host, shown } = await mountInViewCache()
    shown.value = false
    await settle()
    installLibrary()
    playerScripts()[0].dispatchEvent(new Event('load'))
    await settle()
    expect(players).toHaveLength(0)
    host.unmount()
  })

  it('answers every later FLV room from one failed load while plain rooms still play', async () => {
    serveRooms(3, (n) => (n === 2 ? { title: '点播', play_url: 'http://h/clip.mp4' } : flvRoom(n)))
    await mountFeed(0)
    playerScripts()[0].dispatchEvent(new Event('error'))
    await settle()
    expect(errorText()).toBe(FLV_SCRIPT_LOAD_FAILED)
    await step('next') // the plain-video room
    expect(wrapper!.find('.live-script-feed__state--error').exists()).toBe(false)
    expect(video().getAttribute('src')).toBe('http://h/clip.mp4')
    await step('next') // FLV again: the same failure at once, no second script
    expect(isLoadingShown()).toBe(false)
    expect(errorText()).toBe(FLV_SCRIPT_LOAD_FAILED)
    expect(playerScripts()).toHaveLength(1)
    expect(players).toHaveLength(0)
  })

  it('logs a failed start without the signed part of the play address', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    serveRooms(1, () => ({ title: '房间', flv_url: 'http://user:pw@cdn.example/live/a.flv?sign=SECRET&t=1#x' }))
    await mountFeed(0)
    playerScripts()[0].dispatchEvent(new Event('error'))
    await settle()
    const lines = error.mock.calls.map((call) => call.join(' ')).filter((line) => line.includes('Start failed'))
    expect(lines.length).toBeGreaterThan(0)
    for (const line of lines) {
      expect(line).toContain('http://cdn.example/live/a.flv')
      expect(line).not.toMatch(/SECRET|pw@|#x/)
    }
  })
})

describe('list states and the view cache', () => {
  it('shows the list loading, then the empty state, and reloads from it', async () => {
    let answer: (value: unknown) => void = () => {}
    listRequest.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    await mountFeed(0)
    expect(wrapper!.find('.live-script-feed__status').text()).toContain('正在获取直播列表...')
    answer({ list: [], total: 0 })
    await settle()
    expect(wrapper!.find('.live-script-feed__empty').text()).toContain('暂无推流数据')
    serveRooms(2)
    await wrapper!.find('.live-script-feed__refresh').trigger('click')
    await settle()
    expect(toast).toHaveBeenCalledWith('加载成功')
    expect(title()).toBe('房间 1')
    expect(livePlayers()).toHaveLength(1)
  })

  it('a failed first load shows the failure with 重新加载, not the empty state; a failed reload from the empty state too', async () => {
    serveRooms(2, flvRoom, [1])
    await mountFeed(0)
    const state = () => wrapper!.find('.live-script-feed__empty')
    expect(state().attributes('data-state')).toBe('failed')
    expect(state().text()).toContain('推流列表加载失败')
    expect(state().text()).not.toContain('暂无推流数据')
    expect(state().find('.live-script-feed__refresh').text()).toBe('重新加载')

    serveRooms(0)
    await state().find('.live-script-feed__refresh').trigger('click')
    await settle()
    expect(state().attributes('data-state')).toBe('empty')
    expect(state().text()).toContain('暂无推流数据')

    serveRooms(2, flvRoom, [1])
    await state().find('.live-script-feed__refresh').trigger('click')
    await settle()
    expect(state().text()).toContain('推流列表加载失败')

    serveRooms(2)
    await state().find('.live-script-feed__refresh').trigger('click')
    await settle()
    expect(title()).toBe('房间 1')
  })

  it('shows the reload failure when the reload throws', async () => {
    serveRooms(0)
    await mountFeed(0)
    toast.mockImplementationOnce(() => {
      throw new Error('boom')
    })
    serveRooms(1)
    await wrapper!.find('.live-script-feed__refresh').trigger('click')
    await settle()
    expect(failToast).toHaveBeenCalledWith('加载失败')
  })

  it.each([
    { name: 'the first list', emptyFirst: false },
    { name: 'a reload from the empty state', emptyFirst: true },
  ])('starts nothing when $name arrives after the view was left, and plays on return', async ({ emptyFirst }) => {
    let answer: (value: unknown) => void = () => {}
    const pending = () => new Promise((resolve) => (answer = resolve))
    if (emptyFirst) serveRooms(0)
    else listRequest.mockImplementationOnce(pending)
    const { host, shown } = await mountInViewCache()
    if (emptyFirst) {
      listRequest.mockImplementationOnce(pending)
      await host.find('.live-script-feed__refresh').trigger('click')
    }
    shown.value = false
    await settle()
    answer({ list: [flvRoom(1), flvRoom(2)], total: 2 })
    await settle()
    expect(players).toHaveLength(0)
    shown.value = true
    await settle()
    expect(livePlayers().map((player) => player.url)).toEqual([flvRoom(1).flv_url])
    host.unmount()
  })

  it('tears down on deactivation and plays a new random room on activation', async () => {
    serveRooms(5)
    const { host, shown } = await mountInViewCache()
    const element = host.find('video').element as HTMLVideoElement
    const pause = vi.spyOn(element, 'pause')
    expect(livePlayers()).toHaveLength(1)
    expect(host.find('.live-script-feed__title').text()).toBe('房间 1')

    shown.value = false
    await settle()
    expect(livePlayers()).toHaveLength(0)
    expect(pause).toHaveBeenCalled()
    expect(element.getAttribute('src')).toBe(null)
    element.dispatchEvent(new Event('error')) // handlers are gone

    vi.mocked(Math.random).mockReturnValue(0.5)
    shown.value = true
    await settle()
    expect(host.find('.live-script-feed__title').text()).toBe('房间 3')
    expect(host.find('.live-script-feed__state--error').exists()).toBe(false)
    expect(livePlayers().map((player) => player.url)).toEqual([flvRoom(3).flv_url])
    expect(pagesRequested()).toEqual([1]) // the list stays
    host.unmount()
  })
})

describe('the rooms follow the member', () => {
  const nextMemberRoom = (n: number) => ({ ...flvRoom(n), title: `新房间 ${n}` })

  function changeMember(token: string) {
    if (token) localStorage.setItem('token', token)
    else localStorage.removeItem('token')
    window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
  }

  afterEach(() => localStorage.clear())

  it.each([
    { name: 'a sign-in of another member while the feed is shown', token: 'next', shownAtChange: true },
    { name: 'a sign-in of another member while the feed is put away', token: 'next', shownAtChange: false },
  ])('$name: the last rooms stop and go, and the feed loads afresh when shown', async ({ token, shownAtChange }) => {
    localStorage.setItem('token', 'last')
    serveRooms(3)
    const { host, shown } = await mountInViewCache()
    expect(host.find('.live-script-feed__title').text()).toBe('房间 1')
    if (!shownAtChange) {
      shown.value = false
      await settle()
    }
    serveRooms(3, nextMemberRoom)
    changeMember(token)
    await settle()
    expect(livePlayers()).toHaveLength(shownAtChange ? 1 : 0)
    expect(listRequest).toHaveBeenCalledTimes(shownAtChange ? 2 : 1)
    shown.value = true
    await settle()
    expect(host.find('.live-script-feed__title').text()).toBe('新房间 1')
    expect(livePlayers().map((player) => player.url)).toEqual([nextMemberRoom(1).flv_url])
    expect(listRequest).toHaveBeenCalledTimes(2)
    host.unmount()
  })

  it('a sign-out while the feed is shown stops the room and drops the rooms, and asks nothing more', async () => {
    localStorage.setItem('token', 'last')
    serveRooms(3)
    const { host } = await mountInViewCache()
    expect(host.find('.live-script-feed__title').text()).toBe('房间 1')
    changeMember('')
    await settle()
    expect(livePlayers()).toHaveLength(0)
    expect(host.find('.live-script-feed__title').exists()).toBe(false)
    expect(listRequest).toHaveBeenCalledTimes(1)
    host.unmount()
  })

  it('a list that answers after the change of member is dropped unseen', async () => {
    let answerLast: (value: unknown) => void = () => {}
    listRequest.mockImplementationOnce(() => new Promise((resolve) => (answerLast = resolve)))
    const { host } = await mountInViewCache()
    serveRooms(2, nextMemberRoom)
    changeMember('next')
    await settle()
    answerLast({ list: [flvRoom(1), flvRoom(2)], total: 2 })
    await settle()
    expect(host.find('.live-script-feed__title').text()).toBe('新房间 1')
    expect(livePlayers().map((player) => player.url)).toEqual([nextMemberRoom(1).flv_url])
    host.unmount()
  })
})

describe('a refresh ends in one outcome', () => {
  type FeedRefresh = { handleRefresh(): Promise<void> }

  it.each([
    { name: 'rooms arrive', serve: () => serveRooms(2), success: true, failure: undefined },
    { name: 'the load fails', serve: () => serveRooms(2, flvRoom, [1]), success: false, failure: '列表暂不可用' },
  ])('with rooms shown, $name', async ({ serve, success, failure }) => {
    serveRooms(2)
    await mountFeed(0)
    serve()
    await (wrapper!.vm as unknown as FeedRefresh).handleRefresh()
    await settle()
    expect(toast.mock.calls).toEqual(success ? [['加载成功']] : [])
    expect(failToast.mock.calls).toEqual(failure ? [[failure]] : [])
  })
})

describe('the page frame', () => {
  it('marks the document while the feed is shown, and only then', async () => {
    serveRooms(2)
    const marked = () => document.documentElement.classList.contains(OWN_BACKDROP_CLASS)
    const { host, shown } = await mountInViewCache(ScriptContent)
    expect(host.find('.script-content .live-script-feed--desktop').exists()).toBe(true)
    expect(marked()).toBe(true)
    shown.value = false
    await settle()
    expect(marked()).toBe(false)
    shown.value = true
    await settle()
    expect(marked()).toBe(true)
    host.unmount()
    expect(marked()).toBe(false)
  })

  it('signed out it holds no feed; a sign-in while it is put away starts nothing until it is shown', async () => {
    localStorage.removeItem('token')
    serveRooms(2)
    const { host, shown } = await mountInViewCache(ScriptContent)
    expect(host.find('.script-content [data-state="signed-out"]').text()).toContain('登录后可查看推流状态')
    expect(host.find('.live-script-feed').exists()).toBe(false)
    shown.value = false
    await settle()
    localStorage.setItem('token', 'member-token')
    window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
    await settle()
    expect(listRequest).not.toHaveBeenCalled()
    expect(players).toHaveLength(0)
    shown.value = true
    await settle()
    expect(listRequest).toHaveBeenCalledTimes(1)
    expect(host.find('.live-script-feed__title').text()).toBe('房间 1')
    expect(livePlayers()).toHaveLength(1)

    // A sign-out takes the feed away with its room.
    localStorage.removeItem('token')
    window.dispatchEvent(new Event(LOGIN_CHANGED_EVENT))
    await settle()
    expect(host.find('.live-script-feed').exists()).toBe(false)
    expect(livePlayers()).toHaveLength(0)
    expect(listRequest).toHaveBeenCalledTimes(1)
    host.unmount()
  })
})
