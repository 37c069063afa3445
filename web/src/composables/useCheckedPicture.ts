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
 * a later view tries again. Pictures are read one at a time (a second one starts beside a read that
 * is slow, at most `MAX_PICTURE_READS` at once); the others wait their turn.
 *
 * The pictures shown are bounded together as well as one at a time: each one shown holds its
 * file's bytes and its decoded pixels out of `MAX_SHOWN_PICTURE_BYTES` and
 * `MAX_SHOWN_PICTURE_PIXELS`. A picture given its element is checked and shown only while the
 * element is in the view of its scrolling box (`PICTURE_KEEP_MARGIN`) and let go of (its object
 * URL revoked, its share given back) once it is out of it. A picture that finds no room left
 * shows `PICTURE_WAITING_NOTE` and is shown once the room is there, or when it comes into view
 * again.
 */
import { getCurrentScope, onScopeDispose, ref, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'
import { hasNativeBridge } from '@/platform/bridge'
import { nativeRequest } from '@/services/captcha'
import { joinChunks, readBoundedBody, ReplyTooLargeError } from '@/api/replyLimit'
import { bytesOfBase64 } from '@/utils/base64'
import { latestOnly } from '@/utils/latestOnly'
import { shownPicture } from '@/utils/pictureCopy'
import { describeError } from '@/utils/log'
import {
  decodedPixels,
  describePictureSize,
  isPictureWithinBound,
  isPictureWhole,
  MAX_PICTURE_PIXELS,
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
/**
 * Pictures read at once. A read runs alone: an 8 MiB body that arrives while another one is
 * turned into a picture makes the page's thread wait for the engine for hundreds of milliseconds
 * (frames held). One that has run for `PICTURE_READ_ALONE_MS` lets the next one start beside it,
 * so that one slow transfer does not hold up every other picture; never more than this many.
 */
export const MAX_PICTURE_READS = 2
export const PICTURE_READ_ALONE_MS = 2_000
/**
 * Bytes of the files, and pixels decoded, of all the pictures shown at once: one picture of the
 * largest size (64 MiB decoded), or as many smaller ones.
 */
export const MAX_SHOWN_PICTURE_BYTES = 16 * 1024 * 1024
export const MAX_SHOWN_PICTURE_PIXELS = MAX_PICTURE_PIXELS
/**
 * How far from the view of its scrolling box a picture is still shown: none, so that the pictures
 * in view have the room, and one out of view gives its share back at once.
 */
export const PICTURE_KEEP_MARGIN = '0px'

// Short enough for a 40 px thumbnail: two lines of three.
export const PICTURE_TOO_LARGE_NOTE = '图片尺寸过大'
export const PICTURE_FILE_TOO_LARGE_NOTE = '图片文件过大'
export const PICTURE_UNREADABLE_NOTE = '图片无法识别'
export const PICTURE_FAILED_NOTE = '图片加载失败'
export const PICTURE_WAITING_NOTE = '图片暂未加载'

/** `waiting`: checked or not, the picture is not shown now (no room left, or far out of view). */
export type PictureStatus = 'none' | 'checking' | 'ready' | 'waiting' | 'refused' | 'unreadable'

type PictureVerdict =
  /**
   * `blob`: the checked bytes; `url`: an address that needs no check (the page's own asset, a
   * checked data URL). `size`: what the picture costs once shown (none for the page's assets).
   */
  | { status: 'ready'; blob: Blob; url?: undefined; size: PictureSize }
  | { status: 'ready'; url: string; blob?: undefined; size?: PictureSize }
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

/** The verdict on a size read from a header when it refuses the picture; null when it is within the bound. */
function refusalOf(size: PictureSize | null): PictureVerdict | null {
  if (!size) {
    console.warn(`${LOG} A picture is not shown: ${describePictureSize(size)}`)
    return unreadable()
  }
  if (!isPictureWithinBound(size)) {
    console.warn(
      `${LOG} A picture is refused (${describePictureSize(size)}); at most ${MAX_PICTURE_SIDE} x ${MAX_PICTURE_SIDE} pixels are shown, ${MAX_PICTURE_PIXELS} in all frames together`,
    )
    return refused(PICTURE_TOO_LARGE_NOTE)
  }
  return null
}

/** The verdict on a size read from a header; `ready` is what a picture within the bound becomes. */
function judgeSize(size: PictureSize | null, ready: (size: PictureSize) => PictureVerdict): PictureVerdict {
  return refusalOf(size) ?? ready(size!)
}

function fileTooLarge(): PictureVerdict {
  console.warn(`${LOG} A picture is refused: its file exceeds the limit of ${MAX_PICTURE_BYTES >> 20} MiB`)
  return refused(PICTURE_FILE_TOO_LARGE_NOTE)
}

const pictureType = (contentType: string | null | undefined) => {
  const type = String(contentType ?? '').trim().toLowerCase()
  return type.startsWith('image/') ? type : ''
}

/**
 * Reads a fetched picture chunk by chunk: cancelled past `MAX_PICTURE_BYTES` (or at once when the
 * announced length is past it) and as soon as the bytes read so far refuse it: the header of a
 * still picture, the frames found so far of an animated one.
 */
async function checkResponse(response: Response): Promise<PictureVerdict> {
  const type = pictureType(response.headers.get('content-type'))
  let header: HeaderReading = NEED_MORE
  let readAt = 0
  let bytes: Uint8Array<ArrayBuffer> | null
  try {
    bytes = await readBoundedBody(response, MAX_PICTURE_BYTES, (chunks, size) => {
      // Read again only once the bytes have doubled since the last reading: an animated picture
      // is walked to its end, a prefix at a time.
      if (header !== NEED_MORE || size < readAt * 2) return false
      readAt = size
      header = readPictureHeader(joinChunks(chunks, size), false)
      return header !== NEED_MORE && !isPictureWithinBound(header)
    })
  } catch (error) {
    if (error instanceof ReplyTooLargeError) return fileTooLarge()
    throw error
  }
  if (!bytes) return judgeSize(header === NEED_MORE ? null : header, () => unreadable())
  return checkBytes(bytes, type)
}

async function checkBytes(bytes: Uint8Array<ArrayBuffer>, type: string): Promise<PictureVerdict> {
  const size = pictureSizeOfBytes(bytes)
  const refusal = refusalOf(size)
  if (refusal) return refusal
  // The engine shows what a cut file holds (a JPEG's top rows) with no sign that the rest is missing.
  if (!isPictureWhole(bytes)) {
    console.warn(`${LOG} A picture is not shown: its file ends before the picture does`)
    return unreadable()
  }
  const shown = await shownPicture({ bytes, type }, size!)
  return shown ? { status: 'ready', blob: shown.picture, size: shown.size } : unreadable(PICTURE_FAILED_NOTE, true)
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

// ---- reads at once ---------------------------------------------------------------------------

/** Reads running, and those of them that have not yet run for `PICTURE_READ_ALONE_MS`. */
let readsRunning = 0
let readsYoung = 0
const readsWaiting: (() => void)[] = []

const mayStartRead = () => readsRunning < MAX_PICTURE_READS && readsYoung === 0

function takeTurn(): void {
  readsRunning += 1
  readsYoung += 1
}

function passTurns(): void {
  while (readsWaiting.length > 0 && mayStartRead()) {
    takeTurn()
    readsWaiting.shift()!()
  }
}

/**
 * Runs `read` when its turn comes, in the order asked: when no other read runs, or only reads that
 * have run for `PICTURE_READ_ALONE_MS` and fewer than `MAX_PICTURE_READS`. When its turn comes and
 * nobody `wanted` it any more, it is not run and the answer is null.
 */
async function inTurn<T>(read: () => Promise<T>, wanted: () => boolean): Promise<T | null> {
  if (mayStartRead() && readsWaiting.length === 0) takeTurn()
  else await new Promise<void>((resolve) => readsWaiting.push(resolve))
  let young = true
  const grownUp = () => {
    if (!young) return
    young = false
    readsYoung -= 1
  }
  const timer = setTimeout(() => {
    grownUp()
    passTurns()
  }, PICTURE_READ_ALONE_MS)
  try {
    return wanted() ? await read() : null
  } finally {
    clearTimeout(timer)
    grownUp()
    readsRunning -= 1
    passTurns()
  }
}

// ---- the cache ------------------------------------------------------------------------------

interface CacheEntry {
  verdict: Promise<PictureVerdict>
  /** Whether each one that asked for the verdict still waits for it (see `inTurn`). */
  askers: (() => boolean)[]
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

/** Not read: every one that asked went away before its turn; a later view asks again. */
const NOT_READ: PictureVerdict = { status: 'unreadable', note: PICTURE_FAILED_NOTE, transient: true }

function cachedCheck(address: string, wanted: () => boolean): Promise<PictureVerdict> {
  const hit = cache.get(address)
  if (hit) {
    cache.delete(address)
    cache.set(address, hit)
    hit.askers.push(wanted)
    return hit.verdict
  }
  const askers = [wanted]
  const read = inTurn(() => checkAddress(address), () => askers.some((asker) => asker()))
  const entry: CacheEntry = { verdict: read.then((verdict) => verdict ?? NOT_READ), askers, bytes: 0 }
  cache.set(address, entry)
  trimCache()
  void entry.verdict.then((verdict) => {
    if (cache.get(address) !== entry) return
    entry.askers = []
    if (verdict.status !== 'ready' && verdict.transient) cache.delete(address)
    else {
      entry.bytes = verdict.status === 'ready' ? (verdict.blob?.size ?? 0) : 0
      trimCache()
    }
  })
  return entry.verdict
}

/** Forgets every kept verdict (tests; a page never needs it, and the program's build leaves it out). */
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
async function checkPictureBlob(blob: Blob): Promise<PictureVerdict> {
  if (blob.size > MAX_PICTURE_BYTES) return fileTooLarge()
  let size: PictureSize | null
  try {
    size = await pictureSizeOfBlob(blob)
  } catch (error) {
    console.warn(`${LOG} Reading a picture failed:`, describeError(error))
    return unreadable(PICTURE_FAILED_NOTE)
  }
  const refusal = refusalOf(size)
  if (refusal) return refusal
  const shown = await shownPicture(blob, size!)
  return { status: 'ready', blob: shown.picture, size: shown.size }
}

/**
 * The verdict on a picture: an address (resolved already; see `resolveMediaUrl`) or a chosen file.
 * A data URL is read as the engine reads it; an address on another origin is fetched (once per
 * page session) and checked; the page's own assets are shown as they are.
 */
function checkPicture(source: string | Blob, wanted: () => boolean = () => true): Promise<PictureVerdict> {
  if (typeof source !== 'string') return checkPictureBlob(source)
  const address = source.trim()
  if (address.startsWith('data:')) {
    if (address.length > Math.ceil(MAX_PICTURE_BYTES / 3) * 4 + 1024) return Promise.resolve(fileTooLarge())
    return Promise.resolve(judgeSize(pictureSizeOfDataUrl(address), (size) => ({ status: 'ready', url: address, size })))
  }
  if (isOwnAddress(address)) return Promise.resolve({ status: 'ready', url: address })
  return cachedCheck(address, wanted)
}

// ---- what the pictures shown hold together ------------------------------------------------

interface Share {
  bytes: number
  pixels: number
}

const shown: Share = { bytes: 0, pixels: 0 }
/** Pictures waiting for room, each called back when some was given back. */
const waitingForRoom = new Set<() => void>()

const fits = (share: Share) => shown.bytes + share.bytes <= MAX_SHOWN_PICTURE_BYTES && shown.pixels + share.pixels <= MAX_SHOWN_PICTURE_PIXELS

function takeShare(share: Share): boolean {
  if (!fits(share)) return false
  shown.bytes += share.bytes
  shown.pixels += share.pixels
  return true
}

function giveBackShare(share: Share): void {
  shown.bytes -= share.bytes
  shown.pixels -= share.pixels
  for (const wake of [...waitingForRoom]) wake()
}

/** What showing a checked picture holds: its bytes (the file, or the data URL's text) and its decoded pixels. */
function shareOf(verdict: PictureVerdict & { status: 'ready' }): Share | null {
  if (!verdict.size) return null
  return { bytes: verdict.blob ? verdict.blob.size : verdict.url.length, pixels: decodedPixels(verdict.size) }
}

// ---- how near the view an element is ---------------------------------------------------------

type NearnessListener = (near: boolean) => void

const nearnessListeners = new WeakMap<Element, NearnessListener>()
/** One observer for each scrolling box (the window's view: the document). */
const observers = new Map<Element | Document, IntersectionObserver>()

/** The nearest ancestor that scrolls its content, or the document. */
function scrollingBoxOf(element: Element): Element | Document {
  for (let box = element.parentElement; box; box = box.parentElement) {
    const { overflowX, overflowY } = getComputedStyle(box)
    if (/(auto|scroll)/.test(overflowY + overflowX)) return box
  }
  return document
}

/** Calls `listener` with whether `element` is near the view now and after each change; the returned function stops it. */
function watchNearness(element: Element, listener: NearnessListener): () => void {
  const box = scrollingBoxOf(element)
  let observer = observers.get(box)
  if (!observer) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) nearnessListeners.get(entry.target)?.(entry.isIntersecting)
      },
      { root: box, rootMargin: PICTURE_KEEP_MARGIN },
    )
    observers.set(box, observer)
  }
  nearnessListeners.set(element, listener)
  observer.observe(element)
  return () => {
    nearnessListeners.delete(element)
    observer.unobserve(element)
  }
}

export interface CheckedPictureOptions {
  /**
   * The element that shows the picture: the picture is checked and shown only while it is near
   * the view, and let go of when it is further away. Without one it is shown as long as it is used.
   */
  element?: MaybeRefOrGetter<Element | null | undefined>
}

/**
 * A picture from outside as the page may show it: `url` stays empty until the picture was checked
 * and is within the bounds, then holds an object URL of the checked bytes (or the checked address
 * itself, for a data URL or an asset of the page), revoked when the source changes, the picture
 * is let go of (far out of view) or the scope ends.
 */
export function useCheckedPicture(source: MaybeRefOrGetter<string | Blob | null | undefined>, options: CheckedPictureOptions = {}): CheckedPicture {
  const url = ref('')
  const status = ref<PictureStatus>('none')
  const note = ref('')
  const loads = latestOnly()
  let objectUrl = ''
  let share: Share | null = null
  let wake: (() => void) | null = null
  /** Taken as near until the element was seen further away. */
  let near = true

  const release = () => {
    if (objectUrl) URL.revokeObjectURL(objectUrl)
    objectUrl = ''
    if (wake) waitingForRoom.delete(wake)
    wake = null
    if (share) giveBackShare(share)
    share = null
  }

  const wait = (needed: Share | null) => {
    status.value = 'waiting'
    note.value = PICTURE_WAITING_NOTE
    if (!needed) return
    wake = () => {
      if (fits(needed)) void show()
    }
    waitingForRoom.add(wake)
  }

  const show = async () => {
    const value = toValue(source)
    const load = loads.begin()
    release()
    url.value = ''
    note.value = ''
    if (!value || (typeof value === 'string' && !value.trim())) {
      status.value = 'none'
      return
    }
    if (!near) {
      wait(null)
      return
    }
    status.value = 'checking'
    const verdict = await checkPicture(value, () => !load.isStale())
    if (load.isStale()) return
    if (verdict.status !== 'ready') {
      status.value = verdict.status
      note.value = verdict.note
      return
    }
    const needed = shareOf(verdict)
    if (needed && !takeShare(needed)) {
      wait(needed)
      return
    }
    share = needed
    if (verdict.blob) {
      objectUrl = URL.createObjectURL(verdict.blob)
      url.value = objectUrl
    } else {
      url.value = verdict.url
    }
    status.value = 'ready'
  }

  watch(() => toValue(source), () => void show(), { immediate: true })

  if (options.element !== undefined && typeof IntersectionObserver !== 'undefined') {
    let stopWatching: (() => void) | null = null
    watch(
      () => toValue(options.element),
      (element) => {
        stopWatching?.()
        stopWatching = element
          ? watchNearness(element, (isNear) => {
              if (isNear === near) return
              near = isNear
              void show()
            })
          : null
      },
      { immediate: true },
    )
    if (getCurrentScope()) onScopeDispose(() => stopWatching?.())
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      loads.invalidate()
      release()
    })
  }
  return { url, status, note }
}
