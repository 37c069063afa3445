/**
 * The one check for pictures from outside the page (the service's avatars and receipts, chat
 * pictures, a member's chosen files). The engine decodes a picture whole, at width x height x 4
 * bytes, and a file of a few hundred KB can announce 20,000 x 20,000 pixels; so the engine is
 * given a picture only after its bytes were read here (bounded) and its header (`pictureSize`)
 * names a known format and a size within `MAX_PICTURE_SIDE`. It is then given the checked bytes
 * themselves (an object URL), never the address again: a second request could bring other bytes.
 *
 * How a picture is reached: with the page's own fetch (CORS, no cookies), read as a stream that
 * stops as soon as the header shows a refusal or the bytes pass `MAX_PICTURE_BYTES`. The
 * service's pictures live on the API origin, which answers the page's cross-origin requests
 * already (the API client depends on it). A picture on a host that does not answer them fails
 * like a lost connection; inside the shell it is then fetched once more through the shell's
 * request proxy (`api_proxy`: no cookies, its own body bound), which needs no CORS.
 *
 * Each address is checked once per page session: the verdicts (and the checked bytes) of the
 * addresses seen last are kept in a small cache bounded in entries and in bytes, and every
 * element showing the same address shares one request. Failures of the transfer are not kept, so
 * a later view tries again.
 */
import { getCurrentScope, onScopeDispose, ref, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'
import { hasNativeBridge } from '@/platform/bridge'
import { nativeRequest } from '@/services/captcha'
import { bytesOfBase64 } from '@/utils/base64'
import { latestOnly } from '@/utils/latestOnly'
import { describeError } from '@/utils/log'
import {
  describePictureSize,
  isPictureWithinBound,
  MAX_PICTURE_SIDE,
  NEED_MORE,
  pictureSizeOfBlob,
  pictureSizeOfBytes,
  pictureSizeOfDataUrl,
  readPictureHeader,
  type HeaderReading,
  type PictureSize,
} from '@/utils/pictureSize'

/** Largest picture file read from outside: 8 MiB (uploads are limited to 5 MB). */
export const MAX_PICTURE_BYTES = 8 * 1024 * 1024
/** Time a picture's transfer may take before it counts as failed. */
export const PICTURE_TIMEOUT_MS = 60_000
/** Verdicts kept, and the bytes of the checked pictures they may hold together. */
export const MAX_CACHED_PICTURES = 64
export const MAX_CACHED_PICTURE_BYTES = 32 * 1024 * 1024

// Short enough for a 40 px thumbnail: two lines of three.
export const PICTURE_TOO_LARGE_NOTE = '图片尺寸过大'
export const PICTURE_FILE_TOO_LARGE_NOTE = '图片文件过大'
export const PICTURE_UNREADABLE_NOTE = '图片无法识别'
export const PICTURE_FAILED_NOTE = '图片加载失败'

export type PictureStatus = 'none' | 'checking' | 'ready' | 'refused' | 'unreadable'

export type PictureVerdict =
  /** `blob`: the checked bytes; `url`: an address that needs no check (the page's own asset, a checked data URL). */
  | { status: 'ready'; blob: Blob; url?: undefined }
  | { status: 'ready'; url: string; blob?: undefined }
  /** `transient`: the transfer failed; the address may be tried again later. */
  | { status: 'refused' | 'unreadable'; note: string; transient?: boolean }

export interface CheckedPicture {
  /** Empty until the picture was checked and may be shown; then an address safe to give the engine. */
  url: Ref<string>
  status: Ref<PictureStatus>
  /** A short note for a refused or unreadable picture; empty otherwise. */
  note: Ref<string>
}

const LOG = '[Pictures]'

function refused(note: string): PictureVerdict {
  return { status: 'refused', note }
}

function unreadable(note = PICTURE_UNREADABLE_NOTE, transient = false): PictureVerdict {
  return { status: 'unreadable', note, transient }
}

/** The verdict on a size read from a header; `ready` is what a picture within the bound becomes. */
function judgeSize(size: PictureSize | null, ready: () => PictureVerdict): PictureVerdict {
  if (!size) {
    console.warn(`${LOG} A picture is not shown: ${describePictureSize(size)}`)
    return unreadable()
  }
  if (!isPictureWithinBound(size)) {
    console.warn(`${LOG} A picture is refused (${describePictureSize(size)}); at most ${MAX_PICTURE_SIDE} x ${MAX_PICTURE_SIDE} pixels are shown`)
    return refused(PICTURE_TOO_LARGE_NOTE)
  }
  return ready()
}

function fileTooLarge(): PictureVerdict {
  console.warn(`${LOG} A picture is refused: its file exceeds the limit of ${MAX_PICTURE_BYTES >> 20} MiB`)
  return refused(PICTURE_FILE_TOO_LARGE_NOTE)
}

const pictureType = (contentType: string | null | undefined) => {
  const type = String(contentType ?? '').trim().toLowerCase()
  return type.startsWith('image/') ? type : ''
}

function joined(chunks: readonly Uint8Array[], size: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(size)
  let at = 0
  for (const chunk of chunks) {
    bytes.set(chunk, at)
    at += chunk.byteLength
  }
  return bytes
}

/**
 * Reads a fetched picture chunk by chunk: cancelled past `MAX_PICTURE_BYTES` (or at once when the
 * announced length is past it) and as soon as the bytes read so far hold a header that refuses it.
 */
async function checkResponse(response: Response): Promise<PictureVerdict> {
  const type = pictureType(response.headers.get('content-type'))
  const announced = Number(response.headers.get('content-length') ?? '')
  if (Number.isFinite(announced) && announced > MAX_PICTURE_BYTES) {
    await response.body?.cancel().catch(() => {})
    return fileTooLarge()
  }
  if (!response.body) {
    const bytes = new Uint8Array(await response.arrayBuffer())
    return bytes.byteLength > MAX_PICTURE_BYTES ? fileTooLarge() : checkBytes(bytes, type)
  }
  const reader = response.body.getReader()
  const chunks: Uint8Array[] = []
  let size = 0
  let header: HeaderReading = NEED_MORE
  let readAt = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    size += value.byteLength
    if (size > MAX_PICTURE_BYTES) {
      await reader.cancel().catch(() => {})
      return fileTooLarge()
    }
    chunks.push(value)
    // The header is read again only once the bytes have doubled since the last reading.
    if (header === NEED_MORE && size >= readAt * 2) {
      readAt = size
      header = readPictureHeader(joined(chunks, size), false)
      if (header !== NEED_MORE && !isPictureWithinBound(header)) {
        await reader.cancel().catch(() => {})
        return judgeSize(header, () => unreadable())
      }
    }
  }
  return checkBytes(joined(chunks, size), type)
}

function checkBytes(bytes: Uint8Array<ArrayBuffer>, type: string): PictureVerdict {
  return judgeSize(pictureSizeOfBytes(bytes), () => ({ status: 'ready', blob: new Blob([bytes], { type }) }))
}

/** The page's fetch; null when the transfer failed before any answer (a lost connection, or a host without CORS). */
async function checkByFetch(address: string): Promise<PictureVerdict | null> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), PICTURE_TIMEOUT_MS)
  try {
    let response: Response
    try {
      response = await fetch(address, { method: 'GET', credentials: 'omit', mode: 'cors', signal: controller.signal })
    } catch (error) {
      console.warn(`${LOG} Fetching a picture failed:`, describeError(error))
      return null
    }
    if (!response.ok) {
      await response.body?.cancel().catch(() => {})
      console.warn(`${LOG} Fetching a picture failed: HTTP ${response.status}`)
      return unreadable(PICTURE_FAILED_NOTE, true)
    }
    try {
      return await checkResponse(response)
    } catch (error) {
      console.warn(`${LOG} Reading a picture failed:`, describeError(error))
      return unreadable(PICTURE_FAILED_NOTE, true)
    }
  } finally {
    clearTimeout(timer)
  }
}

/** The shell's request proxy: the whole reply as Base64 text, bounded by the proxy and again here. */
async function checkByProxy(address: string): Promise<PictureVerdict> {
  let reply
  try {
    reply = await nativeRequest('GET', address)
  } catch {
    return unreadable(PICTURE_FAILED_NOTE, true)
  }
  // Four characters carry three bytes.
  if (reply.data.length > Math.ceil(MAX_PICTURE_BYTES / 3) * 4) return fileTooLarge()
  const bytes = bytesOfBase64(reply.data)
  if (!bytes) return unreadable(PICTURE_FAILED_NOTE, true)
  return checkBytes(bytes, pictureType(reply.headers['content-type']))
}

async function checkAddress(address: string): Promise<PictureVerdict> {
  const fetched = await checkByFetch(address)
  if (fetched) return fetched
  return hasNativeBridge() ? checkByProxy(address) : unreadable(PICTURE_FAILED_NOTE, true)
}

// ---- the cache ------------------------------------------------------------------------------

interface CacheEntry {
  verdict: Promise<PictureVerdict>
  /** Bytes of the checked picture kept with the verdict, once known. */
  bytes: number
}

/** In order of use, the least recently used first. */
const cache = new Map<string, CacheEntry>()

function trimCache(): void {
  let total = 0
  for (const entry of cache.values()) total += entry.bytes
  for (const [address, entry] of cache) {
    if (cache.size <= MAX_CACHED_PICTURES && total <= MAX_CACHED_PICTURE_BYTES) break
    cache.delete(address)
    total -= entry.bytes
  }
}

function cachedCheck(address: string): Promise<PictureVerdict> {
  const hit = cache.get(address)
  if (hit) {
    cache.delete(address)
    cache.set(address, hit)
    return hit.verdict
  }
  const entry: CacheEntry = { verdict: checkAddress(address), bytes: 0 }
  cache.set(address, entry)
  trimCache()
  void entry.verdict.then((verdict) => {
    if (cache.get(address) !== entry) return
    if (verdict.status !== 'ready' && verdict.transient) cache.delete(address)
    else {
      entry.bytes = verdict.status === 'ready' ? (verdict.blob?.size ?? 0) : 0
      trimCache()
    }
  })
  return entry.verdict
}

/** Forgets every kept verdict (tests; a page never needs it). */
export function forgetCheckedPictures(): void {
  cache.clear()
}

// ---- sources --------------------------------------------------------------------------------

/** The page's own addresses (its assets) need no check: anything but http(s) elsewhere, data: and blob:. */
function isOwnAddress(address: string): boolean {
  let url: URL
  try {
    url = new URL(address, document.baseURI)
  } catch {
    return false
  }
  if (url.protocol === 'data:' || url.protocol === 'blob:') return false
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return url.protocol === location.protocol
  return url.protocol === location.protocol && url.host === location.host
}

/** The verdict on a picture the member chose: its bytes are here already. */
export async function checkPictureBlob(blob: Blob): Promise<PictureVerdict> {
  if (blob.size > MAX_PICTURE_BYTES) return fileTooLarge()
  let size: PictureSize | null
  try {
    size = await pictureSizeOfBlob(blob)
  } catch (error) {
    console.warn(`${LOG} Reading a picture failed:`, describeError(error))
    return unreadable(PICTURE_FAILED_NOTE)
  }
  return judgeSize(size, () => ({ status: 'ready', blob }))
}

/**
 * The verdict on a picture: an address (resolved already; see `resolveMediaUrl`) or a chosen file.
 * A data URL is read as the engine reads it; an address on another origin is fetched (once per
 * page session) and checked; the page's own assets are shown as they are.
 */
export function checkPicture(source: string | Blob): Promise<PictureVerdict> {
  if (typeof source !== 'string') return checkPictureBlob(source)
  const address = source.trim()
  if (address.startsWith('data:')) {
    if (address.length > Math.ceil(MAX_PICTURE_BYTES / 3) * 4 + 1024) return Promise.resolve(fileTooLarge())
    return Promise.resolve(judgeSize(pictureSizeOfDataUrl(address), () => ({ status: 'ready', url: address })))
  }
  if (isOwnAddress(address)) return Promise.resolve({ status: 'ready', url: address })
  return cachedCheck(address)
}

/**
 * A picture from outside as the page may show it: `url` stays empty until the picture was checked
 * and is within the bounds, then holds an object URL of the checked bytes (or the checked address
 * itself, for a data URL or an asset of the page), revoked when the source changes or the scope ends.
 */
export function useCheckedPicture(source: MaybeRefOrGetter<string | Blob | null | undefined>): CheckedPicture {
  const url = ref('')
  const status = ref<PictureStatus>('none')
  const note = ref('')
  const loads = latestOnly()
  let objectUrl = ''

  const release = () => {
    if (objectUrl) URL.revokeObjectURL(objectUrl)
    objectUrl = ''
  }

  const show = async (value: string | Blob | null | undefined) => {
    const load = loads.begin()
    release()
    url.value = ''
    note.value = ''
    if (!value || (typeof value === 'string' && !value.trim())) {
      status.value = 'none'
      return
    }
    status.value = 'checking'
    const verdict = await checkPicture(value)
    if (load.isStale()) return
    if (verdict.status !== 'ready') {
      status.value = verdict.status
      note.value = verdict.note
      return
    }
    if (verdict.blob) {
      objectUrl = URL.createObjectURL(verdict.blob)
      url.value = objectUrl
    } else {
      url.value = verdict.url
    }
    status.value = 'ready'
  }

  watch(() => toValue(source), (value) => void show(value), { immediate: true })
  if (getCurrentScope()) {
    onScopeDispose(() => {
      loads.invalidate()
      release()
    })
  }
  return { url, status, note }
}
