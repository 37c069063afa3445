import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AxiosHeaders, CanceledError, type InternalAxiosRequestConfig } from 'axios'
import { handleTransportError } from '@/api/client'
import { MAX_REPLY_BYTES, REPLY_TOO_LARGE_TEXT, ReplyTooLargeError, limitReplySize, readBoundedBody, readBoundedText } from '@/api/replyLimit'
import { uploadMultipart } from '@/api/upload'

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

function requestConfig(extra: Partial<InternalAxiosRequestConfig> = {}): InternalAxiosRequestConfig {
  return { headers: new AxiosHeaders(), ...extra } as InternalAxiosRequestConfig
}

function progress(config: InternalAxiosRequestConfig, loaded: number) {
  config.onDownloadProgress?.({ loaded, bytes: loaded, lengthComputable: false } as never)
}

describe('api client replies', () => {
  it('stops a reply once it passes the bound and rejects with the size text', async () => {
    const config = limitReplySize(requestConfig(), 1000)
    progress(config, 1000)
    expect((config.signal as AbortSignal).aborted).toBe(false)
    progress(config, 1001)
    expect((config.signal as AbortSignal).aborted).toBe(true)
    await expect(handleTransportError(new CanceledError('canceled', config))).rejects.toThrow(REPLY_TOO_LARGE_TEXT)
    expect(String(vi.mocked(console.warn).mock.calls[0]?.[0])).toContain('limit')
  })

  it('keeps the caller’s own abort and progress handler', () => {
    const caller = new AbortController()
    const seen: number[] = []
    const config = limitReplySize(requestConfig({ signal: caller.signal, onDownloadProgress: (event) => seen.push(event.loaded) }))
    progress(config, 10)
    expect(seen).toEqual([10])
    caller.abort()
    expect((config.signal as AbortSignal).aborted).toBe(true)
  })

  it('a cancel of the caller’s own is not reported as a size failure', async () => {
    const config = limitReplySize(requestConfig())
    await expect(handleTransportError(new CanceledError('canceled', config))).rejects.not.toThrow(REPLY_TOO_LARGE_TEXT)
  })
})

function streamed(chunks: number[], headers: Record<string, string> = {}): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const size of chunks) controller.enqueue(new TextEncoder().encode('a'.repeat(size)))
      controller.close()
    },
  })
  return new Response(body, { headers })
}

describe('fetch replies', () => {
  it.each([
    { what: 'a small body', chunks: [3, 4], headers: {} as Record<string, string>, ok: true },
    { what: 'exactly the bound', chunks: [60, 40], headers: {}, ok: true },
    { what: 'one byte past the bound', chunks: [60, 41], headers: {}, ok: false },
    { what: 'a larger length announced', chunks: [1], headers: { 'content-length': '101' }, ok: false },
    // The announced length sizes the first buffer; the body itself decides (a compressed reply is longer).
    { what: 'the length announced', chunks: [30, 20], headers: { 'content-length': '50' }, ok: true },
    { what: 'more than the length announced', chunks: [30, 30], headers: { 'content-length': '40' }, ok: true },
    { what: 'less than the length announced', chunks: [10], headers: { 'content-length': '50' }, ok: true },
    { what: 'past the bound after a smaller length announced', chunks: [60, 41], headers: { 'content-length': '50' }, ok: false },
  ])('$what', async ({ chunks, headers, ok }) => {
    const read = readBoundedText(streamed(chunks, headers), 100)
    if (ok) await expect(read).resolves.toHaveLength(chunks.reduce((a, b) => a + b, 0))
    else await expect(read).rejects.toThrow(REPLY_TOO_LARGE_TEXT)
  })

  it('an upload whose reply never ends fails with the size text', async () => {
    let sent = 0
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        sent += 1 << 20
        controller.enqueue(new Uint8Array(1 << 20))
      },
    })
    vi.stubGlobal('fetch', vi.fn(async () => new Response(endless)))
    await expect(uploadMultipart('/api/upload/image', new Blob(['x']), { token: '' })).rejects.toThrow(REPLY_TOO_LARGE_TEXT)
    expect(sent).toBeLessThanOrEqual(MAX_REPLY_BYTES + 2 * (1 << 20))
  })
})

describe('the one bounded reader', () => {
  it('shows each chunk to its hook, which may stop the read and cancel the transfer', async () => {
    let cancelled = false
    let pulled = 0
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1
        controller.enqueue(new Uint8Array(10).fill(pulled))
      },
      cancel() {
        cancelled = true
      },
    })
    const seen: number[] = []
    const read = await readBoundedBody(new Response(body), 1000, (chunks, size) => {
      seen.push(size)
      return chunks.length === 3
    })
    expect(read).toBeNull()
    expect(seen).toEqual([10, 20, 30])
    expect(cancelled).toBe(true)
  })

  it('joins what it read when the hook lets it run to the end, and throws past the bound', async () => {
    const bytes = await readBoundedBody(streamed([3, 4]), 100, () => false)
    expect(bytes && new TextDecoder().decode(bytes)).toBe('aaaaaaa')
    await expect(readBoundedBody(streamed([60, 41]), 100, () => false)).rejects.toBeInstanceOf(ReplyTooLargeError)
  })
})
