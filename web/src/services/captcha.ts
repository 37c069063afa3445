/**
 * The sign-in captcha: fetched through the shell's request proxy when the page runs inside the
 * shell (the service then sees a desktop client), directly with the page's fetch otherwise or
 * when the proxy fails. The key of the captcha shown last is kept for the sign-in request.
 */
import { envelopeMessage, NETWORK_FAILURE_TEXT } from '@/api/client'
import { API_ORIGIN } from '@/api/config'
import { readBoundedBytes, REPLY_TOO_LARGE_TEXT } from '@/api/replyLimit'
import { API_ENDPOINTS } from '@/api/endpoints'
import { hasNativeBridge, invoke } from '@/platform/bridge'
import { bytesOfBase64 } from '@/utils/base64'
import { describeError } from '@/utils/log'
import {
  describePictureSize,
  isPictureWithinBound,
  MAX_PICTURE_SIDE,
  pictureSizeOfBytes,
  pictureSizeOfDataUrl,
  type PictureSize,
} from '@/utils/pictureSize'

export { hasNativeBridge }

export const CAPTCHA_TIMEOUT_MS = 60_000
/**
 * Largest captcha reply read on the direct path (a captcha picture is a few KiB); the reading
 * stops, and the transfer with it, past it.
 */
export const MAX_CAPTCHA_REPLY_BYTES = 1024 * 1024
export const CAPTCHA_FAILURE_TEXT = '获取验证码失败，请重试'
const MISSING_KEY_TEXT = '未获取到验证码 key'

let captchaKey = ''

/** Key of the captcha shown last; empty until the first captcha arrived. */
export function getCaptchaKey(): string {
  return captchaKey
}

/** Forgets the captcha key (tests only; the page never clears it). */
export function resetCaptchaKey(): void {
  captchaKey = ''
}

// ---- native request -------------------------------------------------------------------------

export interface ProxyRequest {
  method: string
  url: string
  headers: Record<string, string>
  body: string | null
}

export interface ProxyResponse {
  body: string
  headers: Record<string, string>
}

export interface NativeRequestOptions {
  headers?: Record<string, string>
  body?: unknown
  params?: Record<string, unknown>
}

export interface NativeReply {
  /** Reply body as Base64 text. */
  data: string
  /** Reply headers by lower-case name. */
  headers: Record<string, string>
}

function isPlainBody(body: unknown): body is Record<string, unknown> | unknown[] {
  return typeof body === 'object' && body !== null && !(typeof FormData !== 'undefined' && body instanceof FormData)
}

export function buildProxyRequest(method: string, pathOrUrl: string, options: NativeRequestOptions = {}): ProxyRequest {
  const headers: Record<string, string> = { ...(options.headers ?? {}) }
  const body = options.body
  if (isPlainBody(body)) headers['Content-Type'] = 'application/json'

  const target = String(pathOrUrl ?? '').trim()
  let url = target.startsWith('http') ? target : API_ORIGIN + (target.startsWith('/') ? target : `/${target}`)
  const params = options.params ?? {}
  const query = new URLSearchParams()
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null) query.append(key, String(value))
  }
  if (Object.keys(params).length > 0) url += `?${query.toString()}`

  let bodyText: string | null = null
  if (isPlainBody(body)) bodyText = JSON.stringify(body)
  else if (typeof body === 'string' && body !== '') bodyText = body

  return { method: String(method ?? '').trim().toUpperCase(), url: url.trim(), headers, body: bodyText }
}

function rejectionText(error: unknown): string {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    const message = (error as { message: string }).message
    if (message) return message
  }
  if (typeof error === 'string' && error) return error
  if (error !== undefined && error !== null) {
    const text = String(error)
    if (text) return text
  }
  return '请求失败'
}

/** Sends a request through the shell's request proxy. Neither request nor reply goes to the console. */
export async function nativeRequest(method: string, pathOrUrl: string, options: NativeRequestOptions = {}): Promise<NativeReply> {
  const request = buildProxyRequest(method, pathOrUrl, options)
  try {
    const reply = await invoke<ProxyResponse>('api_proxy', { request: request as unknown as Record<string, unknown> })
    const headers = reply && typeof reply.headers === 'object' && reply.headers !== null ? reply.headers : {}
    return { data: typeof reply?.body === 'string' ? reply.body : '', headers }
  } catch (error) {
    const message = rejectionText(error)
    console.error('[NativeRequest] Proxy request failed:', message)
    throw new Error(message, { cause: error })
  }
}

// ---- captcha payload ------------------------------------------------------------------------

const KEY_FIELDS = ['captcha_key', 'captchaKey', 'captcha_id', 'captchaId', 'captcha_key_id', 'captchaKeyId', 'key', 'uuid', 'id']
const PICTURE_FIELDS = ['img', 'captcha_img', 'captchaImg', 'image', 'captcha_image', 'captchaImage', 'image_base64', 'imageBase64', 'base64']

export interface CaptchaPayload {
  key: string
  picture: string
}

function isRawBytes(value: unknown): boolean {
  return (
    value instanceof ArrayBuffer ||
    ArrayBuffer.isView(value) ||
    (typeof Blob !== 'undefined' && value instanceof Blob)
  )
}

function asPictureUrl(value: unknown): string {
  const text = String(value).trim()
  if (!text) return ''
  if (text.startsWith('data:image/')) return text
  return `data:image/png;base64,${text}`
}

/** Reads a captcha key and picture out of a JSON reply of the service. */
export function parseCaptchaPayload(value: unknown): CaptchaPayload | null {
  if (value === undefined || value === null || isRawBytes(value)) return null
  const outer = typeof value === 'object' ? (value as Record<string, unknown>) : {}
  const src: Record<string, unknown> = outer.data && typeof outer.data === 'object' ? (outer.data as Record<string, unknown>) : outer
  const rawKey = KEY_FIELDS.map((name) => src[name]).find(Boolean)
  let rawPicture = PICTURE_FIELDS.map((name) => src[name]).find(Boolean)
  if (!rawPicture && typeof outer.data === 'string') rawPicture = outer.data
  if (!rawKey && !rawPicture) return null
  return {
    key: rawKey ? String(rawKey).trim() : '',
    picture: rawPicture ? asPictureUrl(rawPicture) : '',
  }
}

// ---- fetching ------------------------------------------------------------------------------

function headerValue(headers: Record<string, unknown>, names: readonly string[]): string {
  for (const name of names) {
    for (const candidate of [name, name.toLowerCase()]) {
      const value = headers[candidate]
      if (typeof value === 'string' && value.trim() !== '') return value.trim()
    }
  }
  return ''
}

const KEY_HEADERS = ['x-captcha-key', 'X-Captcha-Key', 'x-captcha-id'] as const

function decodeBase64Utf8(text: string): string {
  const bytes = bytesOfBase64(text)
  try {
    return bytes ? new TextDecoder('utf-8', { fatal: true }).decode(bytes) : ''
  } catch {
    return ''
  }
}

/**
 * A captcha picture is shown only when its header names a known format and a size within the
 * bound: the engine decodes a picture whole, and a few hundred KB can hold 20,000 x 20,000 pixels.
 * Past it the captcha fails as a captcha, before its key replaces the one in force.
 */
function refuseOversizedPicture(size: PictureSize | null): void {
  if (isPictureWithinBound(size)) return
  console.warn(`[Captcha] The captcha picture is refused (${describePictureSize(size)}); at most ${MAX_PICTURE_SIDE} x ${MAX_PICTURE_SIDE} pixels are shown`)
  throw new Error(CAPTCHA_FAILURE_TEXT)
}

/**
 * A JSON reply carries the picture in its record, the key in the record or in a key header. A
 * JSON reply without a picture or without any key is a captcha failure: its text is never shown
 * as a picture, and the service's own message goes to the console only.
 */
function pictureOfJsonReply(parsed: unknown, headerKey: string): string {
  const payload = parseCaptchaPayload(parsed)
  const key = payload?.key || headerKey
  if (payload && payload.picture && key) {
    refuseOversizedPicture(pictureSizeOfDataUrl(payload.picture))
    captchaKey = key
    return payload.picture
  }
  const message = envelopeMessage(parsed)
  console.warn('[Captcha] The captcha reply holds no picture or no key' + (message ? `: ${message}` : ''))
  throw new Error(MISSING_KEY_TEXT)
}

export async function fetchCaptchaViaProxy(): Promise<string> {
  const reply = await nativeRequest('GET', API_ENDPOINTS.authCaptchaImage)
  const headers = reply.headers as Record<string, unknown>
  const contentType = headerValue(headers, ['content-type', 'Content-Type']) || 'image/png'
  const headerKey = headerValue(headers, KEY_HEADERS)
  if (contentType.includes('json')) {
    let parsed: unknown
    try {
      parsed = JSON.parse(decodeBase64Utf8(reply.data))
    } catch {
      parsed = null
    }
    return pictureOfJsonReply(parsed, headerKey)
  }
  if (headerKey) {
    // The size is read from the URL the engine will be given, as the engine will read it.
    const picture = `data:${contentType};base64,${reply.data}`
    refuseOversizedPicture(pictureSizeOfDataUrl(picture))
    captchaKey = headerKey
    return picture
  }
  throw new Error(MISSING_KEY_TEXT)
}

interface DirectReply {
  contentType: string
  headerKey: string
  bytes: Uint8Array
}

/**
 * GET of the captcha with the page's own fetch: one header, no token, a time-out, and the body
 * read as a stream that is cancelled past the bound, so that neither this page nor the engine's
 * network side ever holds more of a hostile reply (a compression bomb, an endless body).
 */
async function getCaptchaDirect(): Promise<DirectReply> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), CAPTCHA_TIMEOUT_MS)
  try {
    let response: Response
    try {
      response = await fetch(API_ORIGIN + API_ENDPOINTS.authCaptchaImage, {
        method: 'GET',
        headers: { 'X-Requested-With': 'XMLHttpRequest' },
        credentials: 'omit',
        signal: controller.signal,
      })
    } catch (error) {
      console.warn(controller.signal.aborted ? '[Captcha] Request timed out:' : '[Captcha] Request failed:', describeError(error))
      throw new Error(NETWORK_FAILURE_TEXT, { cause: error })
    }
    if (!response.ok) {
      await response.body?.cancel().catch(() => {})
      console.warn('[Captcha] Request failed:', `HTTP ${response.status}`)
      throw new Error(NETWORK_FAILURE_TEXT)
    }
    const read = (name: string): string => (response.headers.get(name) ?? '').trim()
    let bytes: Uint8Array
    try {
      bytes = await readBoundedBytes(response, MAX_CAPTCHA_REPLY_BYTES, '[Captcha]')
    } catch (error) {
      // Past the bound the captcha fails as a captcha; a body cut off by the time-out or the
      // network is a transport failure like any other.
      if (error instanceof Error && error.message === REPLY_TOO_LARGE_TEXT) throw new Error(CAPTCHA_FAILURE_TEXT, { cause: error })
      console.warn(controller.signal.aborted ? '[Captcha] Request timed out:' : '[Captcha] Reading the reply failed:', describeError(error))
      throw new Error(NETWORK_FAILURE_TEXT, { cause: error })
    }
    return { contentType: read('content-type'), headerKey: KEY_HEADERS.map(read).find(Boolean) ?? '', bytes }
  } finally {
    clearTimeout(timer)
  }
}

export async function fetchCaptchaDirect(): Promise<string> {
  const { contentType: announced, headerKey, bytes } = await getCaptchaDirect()
  const contentType = announced || 'image/png'
  if (contentType.includes('json')) {
    let parsed: unknown
    try {
      parsed = JSON.parse(new TextDecoder().decode(bytes))
    } catch {
      parsed = null
    }
    return pictureOfJsonReply(parsed, headerKey)
  }
  if (headerKey) {
    refuseOversizedPicture(pictureSizeOfBytes(bytes))
    captchaKey = headerKey
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: contentType }))
  }
  throw new Error(MISSING_KEY_TEXT)
}

/** A captcha picture URL (a data: URL or an object URL); sets the captcha key. */
export async function fetchCaptcha(): Promise<string> {
  if (!hasNativeBridge()) return fetchCaptchaDirect()
  try {
    return await fetchCaptchaViaProxy()
  } catch (error) {
    console.warn('[Captcha] Captcha through the native proxy failed, using a direct request:', describeError(error))
    return fetchCaptchaDirect()
  }
}
