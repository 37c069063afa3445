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

/** The chunks read so far joined into one array of `size` bytes. */
export function joinChunks(chunks: readonly Uint8Array[], size: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(size)
  let at = 0
  for (const chunk of chunks) {
    bytes.set(chunk, at)
    at += chunk.byteLength
  }
  return bytes
}

/**
 * Sees the chunks read so far after each one arrives (`size`: their bytes); true stops the read
 * there (the transfer is cancelled).
 */
export type ChunkHook = (chunks: readonly Uint8Array[], size: number) => boolean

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
  // With a length announced, the bytes go straight into one array of that length (no second copy
  // at the end); a body longer than announced goes on in chunks.
  const whole = Number.isFinite(announced) && announced > 0 ? new Uint8Array(announced) : null
  const chunks: Uint8Array[] = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    if (size + value.byteLength > limit) {
      await reader.cancel().catch(() => {})
      throw new ReplyTooLargeError()
    }
    if (whole && chunks.length === 0 && size + value.byteLength <= whole.length) whole.set(value, size)
    else {
      if (whole && chunks.length === 0) chunks.push(whole.subarray(0, size))
      chunks.push(value)
    }
    size += value.byteLength
    if (onChunk?.(whole && chunks.length === 0 ? [whole.subarray(0, size)] : chunks, size)) {
      await reader.cancel().catch(() => {})
      return null
    }
  }
  if (whole && chunks.length === 0) return size === whole.length ? whole : whole.slice(0, size)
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
