import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import CheckedPicture from '@/components/shared/CheckedPicture.vue'
import {
  forgetCheckedPictures,
  MAX_CACHED_PICTURES,
  MAX_PICTURE_BYTES,
  PICTURE_FAILED_NOTE,
  PICTURE_FILE_TOO_LARGE_NOTE,
  PICTURE_TOO_LARGE_NOTE,
  PICTURE_UNREADABLE_NOTE,
  useCheckedPicture,
} from '@/composables/useCheckedPicture'
import { hasNativeBridge, invoke } from '@/platform/bridge'
import { base64Of, hugePng, picture } from './pictures'

vi.mock('@/platform/bridge', () => ({ hasNativeBridge: vi.fn(() => false), invoke: vi.fn() }))

const PNG = picture('png')
const HOST = 'http://pictures.example.test'

/** A reply body served in chunks; records how many chunks were pulled and whether it was cancelled. */
function streamed(bytes: Uint8Array, chunk = 4096) {
  const seen = { pulled: 0, cancelled: false }
  let at = 0
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= bytes.length) return controller.close()
      seen.pulled += 1
      controller.enqueue(bytes.slice(at, at + chunk))
      at += chunk
    },
    cancel() {
      seen.cancelled = true
    },
  })
  return { body, seen }
}

type Reply = { bytes: Uint8Array; headers?: Record<string, string>; status?: number } | { networkError: true }

/** The page's fetch, answering each address from `replies`; records the addresses asked for. */
function serve(replies: Record<string, Reply>) {
  const asked: string[] = []
  const streams: Record<string, ReturnType<typeof streamed>['seen']> = {}
  vi.stubGlobal(
    'fetch',
    vi.fn(async (address: string) => {
      asked.push(address)
      const reply = replies[address]
      if (!reply || 'networkError' in reply) throw new TypeError('Load failed')
      const { body, seen } = streamed(reply.bytes)
      streams[address] = seen
      return new Response(body, { status: reply.status ?? 200, headers: { 'content-type': 'image/png', ...reply.headers } })
    }),
  )
  return { asked, streams }
}

let objectUrls: Map<string, Blob>
let revoked: string[]

beforeEach(() => {
  forgetCheckedPictures()
  vi.mocked(hasNativeBridge).mockReturnValue(false)
  vi.mocked(invoke).mockReset()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  objectUrls = new Map()
  revoked = []
  let next = 0
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:checked-${++next}`
    objectUrls.set(url, blob)
    return url
  })
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url))
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

/** Runs the composable in a scope of its own and waits until it has decided. */
async function checked(source: Parameters<typeof useCheckedPicture>[0]) {
  const scope = effectScope()
  const picture = scope.run(() => useCheckedPicture(source))!
  await vi.waitFor(() => expect(picture.status.value).not.toBe('checking'), { interval: 1 })
  return { ...picture, stop: () => scope.stop() }
}

const bytesOf = async (url: string) => new Uint8Array(await objectUrls.get(url)!.arrayBuffer())

describe('a picture from another origin', () => {
  /** 32 KiB of a PNG's IDAT-like tail after its header: the reading may stop after the first chunk. */
  const longTail = (png: Uint8Array) => {
    const out = new Uint8Array(png.length + 32 * 1024)
    out.set(png)
    return out
  }

  it.each([
    ['within the bound', PNG, 'ready', '', false],
    ['20,000 x 20,000 pixels', longTail(hugePng()), 'refused', PICTURE_TOO_LARGE_NOTE, true],
    ['of no known format', longTail(new TextEncoder().encode('<svg width="20000" height="20000"/>')), 'unreadable', PICTURE_UNREADABLE_NOTE, true],
  ])('%s', async (_name, bytes, status, note, stopsEarly) => {
    const { streams } = serve({ [`${HOST}/a.png`]: { bytes } })
    const picture = await checked(`${HOST}/a.png`)
    expect([picture.status.value, picture.note.value]).toEqual([status, note])
    if (status === 'ready') expect(await bytesOf(picture.url.value)).toEqual(bytes)
    else expect(picture.url.value).toBe('')
    // A refusal is seen in the first chunk (the stream may have queued one more): the rest of the
    // transfer is cancelled.
    expect(streams[`${HOST}/a.png`].cancelled).toBe(stopsEarly)
    if (stopsEarly) expect(streams[`${HOST}/a.png`].pulled).toBeLessThanOrEqual(2)
  })

  it.each([
    ['announced by its length', { 'content-length': String(MAX_PICTURE_BYTES + 1) }, 0],
    ['found while it arrives', {}, Math.ceil((MAX_PICTURE_BYTES + 1) / (1 << 20))],
  ])('past the byte limit, %s, is refused without reading on', async (_name, headers, pulled) => {
    const bytes = new Uint8Array(2 * MAX_PICTURE_BYTES)
    bytes.set(PNG)
    const { streams } = serve({ [`${HOST}/big.png`]: { bytes, headers } })
    vi.mocked(fetch).mockImplementationOnce(async () => {
      const { body, seen } = streamed(bytes, 1 << 20)
      streams.big = seen
      return new Response(body, { headers })
    })
    const picture = await checked(`${HOST}/big.png`)
    expect([picture.status.value, picture.note.value, picture.url.value]).toEqual(['refused', PICTURE_FILE_TOO_LARGE_NOTE, ''])
    expect(streams.big.pulled).toBeLessThanOrEqual(pulled + 2)
    expect(streams.big.cancelled).toBe(true)
  })

  it.each([
    ['a failed transfer', { networkError: true } as Reply],
    ['an HTTP failure', { bytes: new Uint8Array(0), status: 404 }],
  ])('%s is unreadable and is asked again by a later view', async (_name, reply) => {
    const { asked } = serve({ [`${HOST}/gone.png`]: reply })
    const first = await checked(`${HOST}/gone.png`)
    expect([first.status.value, first.note.value]).toEqual(['unreadable', PICTURE_FAILED_NOTE])
    await settle()
    await checked(`${HOST}/gone.png`)
    expect(asked).toHaveLength(2)
  })

  it('is fetched through the shell when the page cannot reach it (no CORS), within the same bounds', async () => {
    vi.mocked(hasNativeBridge).mockReturnValue(true)
    serve({})
    vi.mocked(invoke)
      .mockResolvedValueOnce({ body: base64Of(PNG), headers: { 'content-type': 'image/png' } })
      .mockResolvedValueOnce({ body: base64Of(hugePng()), headers: {} })
    const fine = await checked(`${HOST}/cdn.png`)
    expect(fine.status.value).toBe('ready')
    expect(await bytesOf(fine.url.value)).toEqual(PNG)
    expect(vi.mocked(invoke).mock.calls[0]).toEqual(['api_proxy', { request: expect.objectContaining({ method: 'GET', url: `${HOST}/cdn.png` }) }])
    const huge = await checked(`${HOST}/cdn-huge.png`)
    expect([huge.status.value, huge.note.value]).toEqual(['refused', PICTURE_TOO_LARGE_NOTE])
  })
})

describe('checking each address once', () => {
  it('shares one request among every element showing the same address, and the verdict with later ones', async () => {
    const { asked } = serve({ [`${HOST}/a.png`]: { bytes: PNG }, [`${HOST}/huge.png`]: { bytes: hugePng() } })
    const [a, b, huge] = await Promise.all([checked(`${HOST}/a.png`), checked(`${HOST}/a.png`), checked(`${HOST}/huge.png`)])
    const later = await checked(`${HOST}/huge.png`)
    expect(asked).toEqual([`${HOST}/a.png`, `${HOST}/huge.png`])
    expect([a.status.value, b.status.value, huge.status.value, later.status.value]).toEqual(['ready', 'ready', 'refused', 'refused'])
    // Each element has an object URL of its own, revoked with it.
    expect(a.url.value).not.toBe(b.url.value)
    a.stop()
    expect(revoked).toEqual([a.url.value])
  })

  it('keeps a bounded number of addresses: the least recently used is asked again', async () => {
    const replies: Record<string, Reply> = {}
    for (let index = 0; index <= MAX_CACHED_PICTURES; index += 1) replies[`${HOST}/${index}.png`] = { bytes: PNG }
    const { asked } = serve(replies)
    for (let index = 0; index <= MAX_CACHED_PICTURES; index += 1) (await checked(`${HOST}/${index}.png`)).stop()
    await settle()
    await checked(`${HOST}/${MAX_CACHED_PICTURES}.png`)
    expect(asked).toHaveLength(MAX_CACHED_PICTURES + 1)
    await checked(`${HOST}/0.png`)
    expect(asked).toHaveLength(MAX_CACHED_PICTURES + 2)
  })
})

describe('the source and the object URL', () => {
  it('revokes the object URL when the source changes or the scope ends, and drops a late verdict', async () => {
    serve({ [`${HOST}/a.png`]: { bytes: PNG }, [`${HOST}/b.png`]: { bytes: PNG } })
    const source = ref<string | null>(`${HOST}/a.png`)
    const picture = await checked(source)
    const first = picture.url.value
    source.value = `${HOST}/b.png`
    await nextTick()
    expect(revoked).toEqual([first])
    expect([picture.status.value, picture.url.value]).toEqual(['checking', ''])
    await vi.waitFor(() => expect(picture.status.value).toBe('ready'))
    const second = picture.url.value
    source.value = null
    await nextTick()
    expect(revoked).toEqual([first, second])
    expect([picture.status.value, picture.url.value]).toEqual(['none', ''])
    // A check that ends after the scope ended shows nothing and keeps no object URL.
    let answer = (_reply: Response) => {}
    vi.mocked(fetch).mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)))
    source.value = `${HOST}/late.png`
    await nextTick()
    expect(picture.status.value).toBe('checking')
    picture.stop()
    answer(new Response(PNG))
    await settle()
    expect([picture.status.value, picture.url.value]).toEqual(['checking', ''])
    expect(vi.mocked(URL.createObjectURL)).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['a chosen file within the bound', new File([PNG], 'a.png', { type: 'image/png' }), 'ready', ''],
    ['a chosen file of 20,000 x 20,000', new File([hugePng()], 'b.png', { type: 'image/png' }), 'refused', PICTURE_TOO_LARGE_NOTE],
    ['a chosen file past the byte limit', new Blob([new Uint8Array(MAX_PICTURE_BYTES + 1)]), 'refused', PICTURE_FILE_TOO_LARGE_NOTE],
    ['a data URL within the bound', `data:image/png;base64,${base64Of(PNG)}`, 'ready', ''],
    ['a data URL of 20,000 x 20,000', `data:image/png;base64,${base64Of(hugePng())}`, 'refused', PICTURE_TOO_LARGE_NOTE],
    ['an asset of the page', '/assets/avatar.jpg', 'ready', ''],
  ])('%s is checked without the network', async (_name, source, status, note) => {
    const { asked } = serve({})
    const picture = await checked(source)
    expect([picture.status.value, picture.note.value]).toEqual([status, note])
    expect(asked).toEqual([])
    if (status === 'ready' && typeof source === 'string') expect(picture.url.value).toBe(source)
    if (status === 'ready' && typeof source !== 'string') expect(objectUrls.get(picture.url.value)).toBe(source)
  })
})

describe('CheckedPicture', () => {
  it('shows a placeholder while checking and for a refusal, the picture once ready', async () => {
    serve({ [`${HOST}/a.png`]: { bytes: PNG }, [`${HOST}/huge.png`]: { bytes: hugePng() } })
    const wrapper = mount(CheckedPicture, { props: { src: `${HOST}/huge.png`, alt: '头像' }, attrs: { class: 'avatar' } })
    expect(wrapper.find('img').exists()).toBe(false)
    await vi.waitFor(() => expect(wrapper.find('.checked-picture__note').text()).toBe(PICTURE_TOO_LARGE_NOTE))
    expect(wrapper.get('[role="img"]').attributes()).toMatchObject({ 'aria-label': '头像', class: expect.stringContaining('avatar') })
    await wrapper.setProps({ src: `${HOST}/a.png` })
    await vi.waitFor(() => expect(wrapper.find('img').exists()).toBe(true))
    expect(wrapper.get('img').attributes()).toMatchObject({ alt: '头像', src: expect.stringMatching(/^blob:checked-/), class: expect.stringContaining('avatar') })
    await wrapper.get('img').trigger('error')
    expect(wrapper.find('.checked-picture__note').text()).toBe(PICTURE_FAILED_NOTE)
    wrapper.unmount()
  })
})
