import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, type EffectScope } from 'vue'
import CheckedPicture from '@/components/shared/CheckedPicture.vue'
import {
  forgetCheckedPictures,
  MAX_CACHED_PICTURES,
  MAX_PICTURE_BYTES,
  MAX_PICTURE_READS,
  PICTURE_READ_ALONE_MS,
  MAX_SHOWN_PICTURE_BYTES,
  MAX_SHOWN_PICTURE_PIXELS,
  PICTURE_FAILED_NOTE,
  PICTURE_FILE_TOO_LARGE_NOTE,
  PICTURE_TOO_LARGE_NOTE,
  PICTURE_UNREADABLE_NOTE,
  PICTURE_WAITING_NOTE,
  useCheckedPicture,
} from '@/composables/useCheckedPicture'
import { hasNativeBridge, invoke } from '@/platform/bridge'
import { MAX_PICTURE_PIXELS, MAX_PICTURE_SIDE } from '@/utils/pictureSize'
import { animatedPng, base64Of, hugePng, picture, pngChunk, withPngSize } from './pictures'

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

type Reply = { bytes: Uint8Array; headers?: Record<string, string>; status?: number; chunk?: number } | { networkError: true }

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
      const { body, seen } = streamed(reply.bytes, reply.chunk)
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

/** Scopes of the pictures a test showed: each ends with the test, giving back what it held. */
const scopes: EffectScope[] = []
afterEach(() => {
  for (const scope of scopes.splice(0)) scope.stop()
})

function newScope(): EffectScope {
  const scope = effectScope()
  scopes.push(scope)
  return scope
}

/** Runs the composable in a scope of its own and waits until it has decided. */
async function checked(source: Parameters<typeof useCheckedPicture>[0]) {
  const scope = newScope()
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

  // Files of 8 MiB take a while on a busy machine.
  it('reads a file of 8 MiB to its end', { timeout: 30_000 }, async () => {
    expect(MAX_PICTURE_BYTES).toBe(8 * 1024 * 1024)
    const bytes = withFileSize(PNG, 8 * 1024 * 1024)
    serve({ [`${HOST}/8mib.png`]: { bytes, chunk: 1 << 20 } })
    const picture = await checked(`${HOST}/8mib.png`)
    expect(picture.status.value).toBe('ready')
    expect(objectUrls.get(picture.url.value)!.size).toBe(8 * 1024 * 1024)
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

describe('a picture that passes the header and fails further on', () => {
  const side = MAX_PICTURE_SIDE
  const frames = (count: number) => Array.from({ length: count }, () => ({ width: side, height: side }))
  const cut = (bytes: Uint8Array, end: number) => bytes.slice(0, end)
  /** `length` more bytes after the picture: its reading may stop before them. */
  const withTail = (bytes: Uint8Array, length: number) => {
    const out = new Uint8Array(bytes.length + length)
    out.set(bytes)
    return out
  }
  const jpeg = picture('jpeg')

  it.each([
    [`an APNG of ${side} x ${side} with 30 frames`, withTail(animatedPng(frames(30)), 64 * 1024), 'refused', PICTURE_TOO_LARGE_NOTE],
    [`an APNG of ${side} x ${side / 2} with 2 frames`, animatedPng(frames(2).map((f) => ({ ...f, height: side / 2 }))), 'ready', ''],
    ['a JPEG cut inside its scan', cut(jpeg, jpeg.length - 40), 'unreadable', PICTURE_UNREADABLE_NOTE],
    ['a JPEG without its end marker', cut(jpeg, jpeg.length - 2), 'unreadable', PICTURE_UNREADABLE_NOTE],
    ['a PNG cut before its IEND chunk', cut(PNG, PNG.length - 12), 'unreadable', PICTURE_UNREADABLE_NOTE],
    ['a GIF cut before its trailer', cut(picture('gif'), picture('gif').length - 1), 'unreadable', PICTURE_UNREADABLE_NOTE],
    ['a WebP shorter than its RIFF header says', cut(picture('webp-lossy'), picture('webp-lossy').length - 10), 'unreadable', PICTURE_UNREADABLE_NOTE],
    ['a whole JPEG', jpeg, 'ready', ''],
    ['a whole progressive JPEG', picture('jpeg-progressive'), 'ready', ''],
    ['a whole GIF', picture('gif'), 'ready', ''],
    ['a whole WebP', picture('webp-extended'), 'ready', ''],
  ])('%s', async (_name, bytes, status, note) => {
    const { streams } = serve({ [`${HOST}/p`]: { bytes } })
    const shown = await checked(`${HOST}/p`)
    expect([shown.status.value, shown.note.value]).toEqual([status, note])
    expect(shown.url.value === '').toBe(status !== 'ready')
    // The frames are counted as the picture arrives: the rest of a refused one is not read.
    if (status === 'refused') expect(streams[`${HOST}/p`].cancelled).toBe(true)
    shown.stop()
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

describe('an address that is not the page’s own', () => {
  it.each([
    ['a blob: address', 'blob:http://localhost:3000/2b5d6f3e-52c4-4a4b-9d0c-8f3e1c0a7b11'],
    ['an address on another origin', `${HOST}/x.png`],
  ])('%s is read and checked before it is shown', async (_name, address) => {
    const { asked } = serve({ [address]: { bytes: hugePng() } })
    const shown = await checked(address)
    expect(asked).toEqual([address])
    expect([shown.status.value, shown.note.value, shown.url.value]).toEqual(['refused', PICTURE_TOO_LARGE_NOTE, ''])
  })
})

describe('reads at once', () => {
  /** The page's fetch holding every reply until the test answers it (`answer(i)`: the i-th asked). */
  function holdReplies() {
    const answers: (() => void)[] = []
    const asked: string[] = []
    vi.stubGlobal(
      'fetch',
      vi.fn((address: string) => {
        asked.push(address)
        return new Promise<Response>((resolve) => answers.push(() => resolve(new Response(Uint8Array.from(PNG)))))
      }),
    )
    return { asked, answer: (index: number) => answers[index]() }
  }
  const at = (name: string) => `${HOST}/${name}.png`

  it('reads one picture at a time, the others in turn, and skips one whose picture went far out of view', async () => {
    const view = observeByHand()
    const { asked, answer } = holdReplies()
    const [a, b, c, d] = showAll(['a', 'b', 'c', 'd'].map(at))
    await settle()
    expect(asked).toEqual([at('a')])
    // b goes far out of view before its turn: c is read in its place.
    view.setNear(b.element, false)
    answer(0)
    await vi.waitFor(() => expect(asked).toEqual([at('a'), at('c')]))
    expect([a.status.value, b.status.value, b.note.value]).toEqual(['ready', 'waiting', PICTURE_WAITING_NOTE])
    // Back in view, it waits for its turn again.
    view.setNear(b.element, true)
    await settle()
    expect(asked).toHaveLength(2)
    answer(1)
    await vi.waitFor(() => expect(asked).toEqual([at('a'), at('c'), at('d')]))
    answer(2)
    await vi.waitFor(() => expect(asked).toEqual([at('a'), at('c'), at('d'), at('b')]))
    answer(3)
    await vi.waitFor(() => expect([b.status.value, c.status.value, d.status.value]).toEqual(['ready', 'ready', 'ready']))
  })

  it(`starts the next read beside one that has run for ${PICTURE_READ_ALONE_MS} ms, never more than ${MAX_PICTURE_READS} at once`, async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      observeByHand()
      const { asked, answer } = holdReplies()
      const shown = showAll(['a', 'b', 'c', 'd'].map(at))
      await vi.advanceTimersByTimeAsync(PICTURE_READ_ALONE_MS - 1)
      expect(asked).toEqual([at('a')])
      await vi.advanceTimersByTimeAsync(1)
      expect(asked).toEqual([at('a'), at('b')])
      await vi.advanceTimersByTimeAsync(PICTURE_READ_ALONE_MS * 5)
      expect(asked).toHaveLength(MAX_PICTURE_READS)
      // The slow one ends: the next starts beside b, which has run long enough.
      answer(0)
      await vi.advanceTimersByTimeAsync(0)
      expect(asked).toEqual([at('a'), at('b'), at('c')])
      answer(1)
      answer(2)
      await vi.advanceTimersByTimeAsync(0)
      expect(asked).toHaveLength(4)
      answer(3)
      await vi.advanceTimersByTimeAsync(0)
      expect(shown.map((one) => one.status.value)).toEqual(['ready', 'ready', 'ready', 'ready'])
    } finally {
      vi.useRealTimers()
    }
  })
})

/** The PNG made `total` bytes long by a private chunk before its IEND chunk. */
function withFileSize(png: Uint8Array, total: number): Uint8Array<ArrayBuffer> {
  const end = png.length - 12
  const padding = pngChunk('prVt', new Uint8Array(total - png.length - 12))
  const out = new Uint8Array(total)
  out.set(png.subarray(0, end))
  out.set(padding, end)
  out.set(png.subarray(end), end + padding.length)
  return out
}

/**
 * The page's IntersectionObserver, played by the test: `setNear(element, near)` reports an
 * element near the view of its box, or far from it.
 */
function observeByHand() {
  const observers = new Set<{ callback: IntersectionObserverCallback; targets: Set<Element> }>()
  class FakeObserver {
    entry: { callback: IntersectionObserverCallback; targets: Set<Element> }
    constructor(callback: IntersectionObserverCallback) {
      this.entry = { callback, targets: new Set() }
      observers.add(this.entry)
    }
    observe(target: Element) {
      this.entry.targets.add(target)
    }
    unobserve(target: Element) {
      this.entry.targets.delete(target)
    }
    disconnect() {
      this.entry.targets.clear()
    }
  }
  vi.stubGlobal('IntersectionObserver', FakeObserver)
  return {
    setNear(target: Element, near: boolean) {
      for (const { callback, targets } of observers) {
        if (targets.has(target)) callback([{ target, isIntersecting: near } as IntersectionObserverEntry], {} as IntersectionObserver)
      }
    },
  }
}

/**
 * Pictures shown in scopes of their own, each with an element in a new scrolling box (so that the
 * observer of `observeByHand` is the one that watches them).
 */
function showAll(addresses: string[]) {
  const box = document.createElement('div')
  box.style.overflowY = 'auto'
  document.body.append(box)
  return addresses.map((address) => {
    const element = document.createElement('span')
    box.append(element)
    const scope = newScope()
    const shown = scope.run(() => useCheckedPicture(address, { element }))!
    return { ...shown, element, stop: () => scope.stop() }
  })
}

describe('what the pictures shown hold together', () => {
  const side = MAX_PICTURE_SIDE
  /** A picture of `side` x `side / 2` pixels (32 MiB decoded) in a small file. */
  const large = () => withFileSize(withPngSize(PNG, side, side / 2), PNG.length + 12 + 16)

  const statuses = (shown: { status: { value: string } }[]) => shown.map((one) => one.status.value)

  it.each([
    [
      'decoded pixels',
      MAX_SHOWN_PICTURE_PIXELS / (MAX_PICTURE_PIXELS / 2),
      () => large(),
      () => expect(MAX_SHOWN_PICTURE_PIXELS).toBe(4096 * 4096),
    ],
    [
      'bytes',
      MAX_SHOWN_PICTURE_BYTES / (8 * 1024 * 1024),
      () => withFileSize(PNG, 8 * 1024 * 1024),
      () => expect(MAX_SHOWN_PICTURE_BYTES).toBe(16 * 1024 * 1024),
    ],
  ])('bounds the %s of the pictures shown: one more waits with its note and is shown once one is let go of', { timeout: 60_000 }, async (_name, room, bytes, bound) => {
    bound()
    const addresses = Array.from({ length: room + 1 }, (_, index) => `${HOST}/${index}.png`)
    serve(Object.fromEntries(addresses.map((address) => [address, { bytes: bytes(), chunk: 1 << 20 }])))
    const shown = showAll(addresses)
    await vi.waitFor(() => expect(statuses(shown)).not.toContain('checking'), { timeout: 50_000 })
    expect(statuses(shown)).toEqual([...Array.from({ length: room }, () => 'ready'), 'waiting'])
    expect(shown[room].note.value).toBe(PICTURE_WAITING_NOTE)
    expect(shown[room].url.value).toBe('')
    shown[0].stop()
    await vi.waitFor(() => expect(shown[room].status.value).toBe('ready'))
    expect(shown[room].url.value).toMatch(/^blob:checked-/)
    for (const one of shown) one.stop()
  })

  it('lets go of a picture far out of view, shows the one that waited, and shows the first again when it comes back', async () => {
    const view = observeByHand()
    const addresses = [0, 1, 2].map((index) => `${HOST}/${index}.png`)
    const { asked } = serve(Object.fromEntries(addresses.map((address) => [address, { bytes: large() }])))
    const shown = showAll(addresses)
    await vi.waitFor(() => expect(statuses(shown)).toEqual(['ready', 'ready', 'waiting']))
    const first = shown[0].url.value
    view.setNear(shown[0].element, false)
    expect(revoked).toEqual([first])
    expect([shown[0].status.value, shown[0].url.value, shown[0].note.value]).toEqual(['waiting', '', PICTURE_WAITING_NOTE])
    await vi.waitFor(() => expect(shown[2].status.value).toBe('ready'))
    // Back in view while the others hold the room: it waits until one of them goes.
    view.setNear(shown[0].element, true)
    await vi.waitFor(() => expect(shown[0].status.value).toBe('waiting'))
    view.setNear(shown[1].element, false)
    await vi.waitFor(() => expect(shown[0].status.value).toBe('ready'))
    expect(shown[0].url.value).not.toBe(first)
    // The bytes were kept with the verdict: no second read.
    expect(asked).toEqual(addresses)
    for (const one of shown) one.stop()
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
