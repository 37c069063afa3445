/**
 * The size bound on every reply the front end reads from the service. The service's replies are
 * small JSON envelopes, picture-upload answers and captcha pictures; anything past the bound is
 * cut off while it arrives (never held whole, and the transfer is stopped) and the request fails
 * with one clear text.
 */
import type { InternalAxiosRequestConfig } from 'axios'

/** Largest reply body read from the service: 8 MiB. */
export const MAX_REPLY_BYTES = 8 * 1024 * 1024

export const REPLY_TOO_LARGE_TEXT = '服务返回的数据过大，请稍后重试'

const OVERSIZED = Symbol('reply over the size bound')

type BoundedConfig = InternalAxiosRequestConfig & { [OVERSIZED]?: boolean }

function logOversized(unit: string, limit: number): void {
  console.warn(`${unit} Reply exceeds the limit of ${Math.round(limit / 1024)} KiB; the request was stopped`)
}

/**
 * Request interceptor of the api client: aborts the transfer as soon as more than `limit` bytes
 * of the reply have arrived (the caller's own abort signal still works).
 */
export function limitReplySize(config: InternalAxiosRequestConfig, limit = MAX_REPLY_BYTES): InternalAxiosRequestConfig {
  const controller = new AbortController()
  const outer = config.signal as AbortSignal | undefined
  if (outer?.aborted) controller.abort()
  else outer?.addEventListener?.('abort', () => controller.abort(), { once: true })
  config.signal = controller.signal
  const previous = config.onDownloadProgress
  config.onDownloadProgress = (event) => {
    if (event.loaded > limit && !(config as BoundedConfig)[OVERSIZED]) {
      ;(config as BoundedConfig)[OVERSIZED] = true
      logOversized('[ApiClient]', limit)
      controller.abort()
    }
    previous?.(event)
  }
  return config
}

/** True when the failed request was stopped by `limitReplySize`. */
export function stoppedForSize(error: unknown): boolean {
  const config = (error as { config?: BoundedConfig } | null)?.config
  return config?.[OVERSIZED] === true
}

/** A reply body past its bound: thrown by `readBoundedBody`. */
export class ReplyTooLargeError extends Error {
  constructor() {
    super(REPLY_TOO_LARGE_TEXT)
    this.name = 'ReplyTooLargeError'
  }
}

/**
 * The first `size` bytes of the chunks read so far as one array. When the first chunk holds them
 * all (a body that arrived whole, or a prefix of it) they are that chunk's own bytes, not a copy:
 * an 8 MiB copy costs the page's thread tens of milliseconds where memory is slow to hand out.
 */
export function joinChunks(chunks: readonly Uint8Array<ArrayBuffer>[], size: number): Uint8Array<ArrayBuffer> {
  if (chunks.length > 0 && chunks[0].byteLength >= size) return chunks[0].subarray(0, size)
  const bytes = new Uint8Array(size)
  let at = 0
  for (const chunk of chunks) {
    if (at >= size) break
    const part = chunk.byteLength <= size - at ? chunk : chunk.subarray(0, size - at)
    bytes.set(part, at)
    at += part.byteLength
  }
  return bytes
}

/**
 * Sees the chunks read so far after each one arrives (`size`: their bytes); true stops the read
 * there (the transfer is cancelled).
 */
export type ChunkHook = (chunks: readonly Uint8Array<ArrayBuffer>[], size: number) => boolean

/**
 * The one bounded reader of fetch replies: the body read chunk by chunk and cancelled once it
 * passes `limit` bytes (or at once when the announced length does), so that the network side stops
 * too; `onChunk` may stop it earlier. The bytes read, or null when `onChunk` stopped the read.
 * Throws `ReplyTooLargeError` past the bound.
 */
export async function readBoundedBody(response: Response, limit: number, onChunk?: ChunkHook): Promise<Uint8Array<ArrayBuffer> | null> {
  const announced = Number(response.headers.get('content-length') ?? '')
  if (Number.isFinite(announced) && announced > limit) {
    await response.body?.cancel().catch(() => {})
    throw new ReplyTooLargeError()
  }
  if (!response.body) {
    const bytes = new Uint8Array(await response.arrayBuffer())
    if (bytes.byteLength > limit) throw new ReplyTooLargeError()
    return onChunk?.([bytes], bytes.byteLength) ? null : bytes
  }
  const reader = response.body.getReader()
  // A body that comes in one chunk is kept as that chunk. With a length announced, a second chunk
  // starts one array of that length that the rest goes straight into (no second copy at the end);
  // a body longer than announced goes on in chunks.
  const expected = Number.isFinite(announced) && announced > 0 ? announced : 0
  let filled: Uint8Array<ArrayBuffer> | null = null
  const chunks: Uint8Array<ArrayBuffer>[] = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    if (size + value.byteLength > limit) {
      await reader.cancel().catch(() => {})
      throw new ReplyTooLargeError()
    }
    if (!filled && chunks.length === 1 && size + value.byteLength <= expected) {
      filled = new Uint8Array(expected)
      filled.set(chunks[0])
      chunks.length = 0
    }
    if (filled && size + value.byteLength <= filled.length) filled.set(value, size)
    else {
      if (filled) chunks.push(filled.subarray(0, size))
      filled = null
      chunks.push(value)
    }
    size += value.byteLength
    if (onChunk?.(filled ? [filled.subarray(0, size)] : chunks, size)) {
      await reader.cancel().catch(() => {})
      return null
    }
  }
  if (filled) return size === filled.length ? filled : filled.slice(0, size)
  return joinChunks(chunks, size)
}

/**
 * The body of a fetch reply as bytes, read by `readBoundedBody`. Rejects with
 * `REPLY_TOO_LARGE_TEXT` past `limit`.
 */
export async function readBoundedBytes(response: Response, limit = MAX_REPLY_BYTES, unit = '[Upload]'): Promise<Uint8Array> {
  try {
    return (await readBoundedBody(response, limit))!
  } catch (error) {
    if (error instanceof ReplyTooLargeError) logOversized(unit, limit)
    throw error
  }
}

/** The body of a fetch reply as UTF-8 text, bounded as `readBoundedBytes` reads it. */
export async function readBoundedText(response: Response, limit = MAX_REPLY_BYTES, unit = '[Upload]'): Promise<string> {
  return new TextDecoder().decode(await readBoundedBytes(response, limit, unit))
}
