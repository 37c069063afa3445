import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { copySize, MAX_SHOWN_PICTURE_SIDE, PICTURE_COPY_TIMEOUT_MS } from '@/utils/pictureCopy'

describe('copySize', () => {
  it.each([
    ['a picture within the side', { width: MAX_SHOWN_PICTURE_SIDE, height: 300 }, null],
    ['an animated picture', { width: 4096, height: 4096, frames: 2 }, null],
    ['a square one', { width: 4096, height: 4096 }, { width: MAX_SHOWN_PICTURE_SIDE, height: MAX_SHOWN_PICTURE_SIDE }],
    ['a wide one', { width: 3000, height: 1000 }, { width: MAX_SHOWN_PICTURE_SIDE, height: 341 }],
    ['a tall one', { width: 1000, height: 3000 }, { width: 341, height: MAX_SHOWN_PICTURE_SIDE }],
    ['a thin line', { width: 4096, height: 1 }, { width: MAX_SHOWN_PICTURE_SIDE, height: 1 }],
    ['a still picture with one frame', { width: 2048, height: 2048, frames: 1 }, { width: MAX_SHOWN_PICTURE_SIDE, height: MAX_SHOWN_PICTURE_SIDE }],
  ])('%s', (_name, size, expected) => {
    expect(copySize(size)).toEqual(expected)
  })
})

/** A worker played by the test: what was posted to it, and `reply` / `fail` to answer. */
function fakeWorker() {
  const made: FakeWorker[] = []
  class FakeWorker {
    posted: { id: number; picture?: Blob; bytes?: ArrayBuffer; offset?: number; length?: number; type?: string; width: number; height: number }[] = []
    transferred: Transferable[][] = []
    terminated = false
    onmessage: ((event: MessageEvent) => void) | null = null
    onerror: ((event: ErrorEvent) => void) | null = null
    constructor() {
      made.push(this)
    }
    postMessage(message: FakeWorker['posted'][number], transfer: Transferable[] = []) {
      this.posted.push(message)
      this.transferred.push(transfer)
    }
    terminate() {
      this.terminated = true
    }
    reply(data: object) {
      this.onmessage?.({ data: { id: this.posted[this.posted.length - 1].id, ...data } } as MessageEvent)
    }
  }
  vi.stubGlobal('Worker', FakeWorker)
  vi.stubGlobal('OffscreenCanvas', class {})
  return made
}

const LARGE = { width: 4096, height: 2048 }
const picture = new Blob([new Uint8Array(64)], { type: 'image/png' })
const copy = new Blob([new Uint8Array(8)], { type: 'image/png' })

describe('shownPicture', () => {
  // Each test starts with the module's own state (its worker, its queue) new.
  let shownPicture: typeof import('@/utils/pictureCopy').shownPicture
  beforeEach(async () => {
    vi.resetModules()
    ;({ shownPicture } = await import('@/utils/pictureCopy'))
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('gives a picture within the side back as it is, without a worker', async () => {
    const workers = fakeWorker()
    expect(await shownPicture(picture, { width: 800, height: 600 })).toEqual({ picture, size: { width: 800, height: 600 } })
    expect(workers).toHaveLength(0)
  })

  it('shows a large picture as the copy the worker made, at the copy’s size', async () => {
    const workers = fakeWorker()
    const shown = shownPicture(picture, LARGE)
    await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1))
    expect(workers[0].posted[0]).toMatchObject({ picture, width: MAX_SHOWN_PICTURE_SIDE, height: MAX_SHOWN_PICTURE_SIDE / 2 })
    workers[0].reply({ copy })
    expect(await shown).toEqual({ picture: copy, size: { width: MAX_SHOWN_PICTURE_SIDE, height: MAX_SHOWN_PICTURE_SIDE / 2 } })
  })

  it('makes one copy at a time', async () => {
    const workers = fakeWorker()
    const first = shownPicture(picture, LARGE)
    const second = shownPicture(picture, LARGE)
    await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1))
    await Promise.resolve()
    expect(workers[0].posted).toHaveLength(1)
    workers[0].reply({ copy })
    await first
    await vi.waitFor(() => expect(workers[0].posted).toHaveLength(2))
    workers[0].reply({ copy })
    expect((await second)?.picture).toBe(copy)
  })

  it('shows the picture as it is when the copy fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const workers = fakeWorker()
    const shown = shownPicture(picture, LARGE)
    await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1))
    workers[0].reply({ error: 'DataError' })
    expect(await shown).toEqual({ picture, size: LARGE })
  })

  it(`shows the picture as it is when the copy takes over ${PICTURE_COPY_TIMEOUT_MS / 1000} s, and starts a new worker for the next`, async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const workers = fakeWorker()
    const shown = shownPicture(picture, LARGE)
    await vi.advanceTimersByTimeAsync(PICTURE_COPY_TIMEOUT_MS)
    expect(await shown).toEqual({ picture, size: LARGE })
    expect(workers[0].terminated).toBe(true)
    const next = shownPicture(picture, LARGE)
    await vi.advanceTimersByTimeAsync(0)
    expect(workers).toHaveLength(2)
    workers[1].reply({ copy })
    expect((await next)?.picture).toBe(copy)
  })

  describe('the checked bytes of a file', () => {
    const bytes = () => Uint8Array.from([1, 2, 3, 4, 5, 6]).subarray(1, 5)

    it('are made a Blob of their type here when the picture needs no copy', async () => {
      const workers = fakeWorker()
      const shown = await shownPicture({ bytes: bytes(), type: 'image/png' }, { width: 800, height: 600 })
      expect(workers).toHaveLength(0)
      expect([shown!.picture.type, [...new Uint8Array(await shown!.picture.arrayBuffer())]]).toEqual(['image/png', [2, 3, 4, 5]])
    })

    it('are handed to the worker, not copied, and the copy is shown', async () => {
      const workers = fakeWorker()
      const given = bytes()
      const shown = shownPicture({ bytes: given, type: 'image/png' }, LARGE)
      await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1))
      expect(workers[0].posted[0]).toMatchObject({ bytes: given.buffer, offset: 1, length: 4, type: 'image/png' })
      expect(workers[0].transferred[0]).toEqual([given.buffer])
      workers[0].reply({ copy })
      expect(await shown).toEqual({ picture: copy, size: { width: MAX_SHOWN_PICTURE_SIDE, height: MAX_SHOWN_PICTURE_SIDE / 2 } })
    })

    it.each([
      ['come back as the Blob the worker made of them when the copy fails', { error: 'DataError', original: picture }, { picture, size: LARGE }],
      ['are lost when the worker gave nothing back', { error: 'stopped' }, null],
    ])('%s', async (_name, reply, expected) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      const workers = fakeWorker()
      const shown = shownPicture({ bytes: bytes(), type: 'image/png' }, LARGE)
      await vi.waitFor(() => expect(workers[0]?.posted).toHaveLength(1))
      workers[0].reply(reply)
      expect(await shown).toEqual(expected)
    })
  })
})
