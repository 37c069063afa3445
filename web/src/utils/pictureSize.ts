/**
 * The size in pixels of a picture, read from its header before the engine is given the picture.
 * A file of a few hundred KB can announce 20,000 x 20,000 pixels, and the engine decodes what it
 * is shown into width x height x 4 bytes; so a picture from outside is shown only when its header
 * names a known format (PNG, JPEG, GIF, WebP) and a size within `MAX_PICTURE_SIDE` on each side.
 * The engine keeps every frame of an animated picture decoded, so its pixels are counted once a
 * frame: a picture is judged by what decoding it costs (`MAX_PICTURE_PIXELS`).
 * Only the bytes up to the size are read (a growing prefix of a file, a data URL or a byte array),
 * within a bounded prefix; an animated picture is read to its last frame, unless the frames on the
 * way already refuse it.
 */
import { bytesOfBase64 } from '@/utils/base64'

/** Longest side, in pixels, of a picture from outside that the page lets the engine decode. */
export const MAX_PICTURE_SIDE = 4096
/**
 * Pixels the engine may decode for one picture, every frame of an animated one counted: a still
 * picture of `MAX_PICTURE_SIDE` on each side (64 MiB decoded), or as many smaller frames.
 */
export const MAX_PICTURE_PIXELS = MAX_PICTURE_SIDE * MAX_PICTURE_SIDE

export interface PictureSize {
  width: number
  height: number
  /** Frames of an animated picture (APNG, GIF, animated WebP) found so far; absent for a still one. */
  frames?: number
}

/** The bytes end before the size: a longer prefix may still hold it. */
export const NEED_MORE = 'need-more' as const
export type HeaderReading = PictureSize | typeof NEED_MORE | null

/** First prefix read; each further read doubles it. */
const FIRST_READ_BYTES = 4096

/**
 * The size must be found within this prefix and this many segments (JPEG segments, PNG chunks
 * before the image data, GIF extensions before the first frame); past either the picture counts
 * as unreadable. Real headers, metadata included, are far smaller; a file of empty segments
 * would otherwise be walked to its end.
 */
export const MAX_HEADER_BYTES = 1024 * 1024
export const MAX_HEADER_SEGMENTS = 1024
/**
 * The frames of an animated picture (APNG, GIF, WebP) are found all over the file: they are walked
 * block by block, at most this many blocks.
 */
export const MAX_FRAME_BLOCKS = 1 << 20

const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1]
const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8)
const u24le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3])

function startsWith(bytes: Uint8Array, signature: readonly number[], at = 0): boolean {
  return signature.every((value, index) => bytes[at + index] === value)
}

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0))
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
const IHDR = ascii('IHDR')
const IDAT = ascii('IDAT')
const IEND = ascii('IEND')
const ACTL = ascii('acTL')
const FCTL = ascii('fcTL')
const ANMF = ascii('ANMF')
const GIF87 = ascii('GIF87a')
const GIF89 = ascii('GIF89a')
const JPEG_START = [0xff, 0xd8, 0xff]
const RIFF = ascii('RIFF')
const WEBP = ascii('WEBP')

/** Bytes to read from: a prefix of the picture, or all of it (`whole`). */
interface Input {
  bytes: Uint8Array
  whole: boolean
}

/** Where the header must end: the bytes there are, within the bounded prefix. */
const headerEnd = (input: Input) => Math.min(input.bytes.length, MAX_HEADER_BYTES)

/** The header runs past the bytes: more may hold it, unless these are all or the bound is reached. */
const outOfHeader = (input: Input): HeaderReading => (input.whole || input.bytes.length >= MAX_HEADER_BYTES ? null : NEED_MORE)

/** The frames run past the bytes: the size so far when these are all (a cut file shows what it has). */
const outOfFrames = (input: Input, size: PictureSize): HeaderReading => (input.whole ? size : NEED_MORE)

/** Pixels the engine decodes for a picture: its canvas once for each frame. */
export const decodedPixels = (size: PictureSize) => size.width * size.height * Math.max(1, size.frames ?? 1)

/** A size that already refuses the picture: later frames can only make it larger. */
const alreadyTooLarge = (size: PictureSize) =>
  size.width > MAX_PICTURE_SIDE || size.height > MAX_PICTURE_SIDE || decodedPixels(size) > MAX_PICTURE_PIXELS

/** A known signature whose prefix is all there is: more bytes are needed to tell. */
function couldStillBe(bytes: Uint8Array, signatures: readonly (readonly number[])[]): boolean {
  return signatures.some((signature) => bytes.length < signature.length && startsWith(bytes, signature.slice(0, bytes.length)))
}

/**
 * A PNG's size from its IHDR chunk; an animated PNG (an acTL chunk before the image data) is as
 * large as the largest extent of its frames.
 */
function pngSize(input: Input): HeaderReading {
  const b = input.bytes
  if (b.length < 24) return outOfHeader(input)
  if (u32be(b, 8) !== 13 || !startsWith(b, IHDR, 12)) return null
  const size = { width: u32be(b, 16), height: u32be(b, 20) }
  if (alreadyTooLarge(size)) return size
  const end = headerEnd(input)
  let at = 8 + 12 + 13
  for (let chunks = 0; ; chunks += 1) {
    if (at + 8 > end) return outOfHeader(input)
    if (chunks >= MAX_HEADER_SEGMENTS) return null
    if (startsWith(b, IDAT, at + 4)) return size
    if (startsWith(b, IEND, at + 4)) return null
    if (startsWith(b, ACTL, at + 4)) return animatedPngSize(input, at, size)
    at += 12 + u32be(b, at)
  }
}

/**
 * Walks every chunk from `at` to IEND, counting the frame controls and growing the size to each
 * one's extent.
 */
function animatedPngSize(input: Input, at: number, size: PictureSize): HeaderReading {
  const b = input.bytes
  let { width, height } = size
  let frames = 0
  const sizeSoFar = () => ({ width, height, frames: Math.max(1, frames) })
  for (let chunks = 0; ; chunks += 1) {
    if (at + 8 > b.length) return outOfFrames(input, sizeSoFar())
    if (chunks >= MAX_FRAME_BLOCKS) return null
    if (startsWith(b, IEND, at + 4)) return sizeSoFar()
    if (startsWith(b, FCTL, at + 4)) {
      // Sequence number, width, height, x offset, y offset.
      if (at + 8 + 20 > b.length) return outOfFrames(input, sizeSoFar())
      width = Math.max(width, u32be(b, at + 12) + u32be(b, at + 20))
      height = Math.max(height, u32be(b, at + 16) + u32be(b, at + 24))
      frames += 1
      if (alreadyTooLarge(sizeSoFar())) return sizeSoFar()
    }
    at += 12 + u32be(b, at)
  }
}

/**
 * A GIF's logical screen, grown to the extent of every frame: decoders take a frame larger than
 * the screen as the picture's size.
 */
function gifSize(input: Input): HeaderReading {
  const b = input.bytes
  if (b.length < 13) return outOfHeader(input)
  let width = u16le(b, 6)
  let height = u16le(b, 8)
  if (alreadyTooLarge({ width, height })) return { width, height }
  let at = 13
  if (b[10] & 0x80) at += 3 * (1 << ((b[10] & 0x07) + 1))
  let frames = 0
  let framesSeen = false
  let blocks = 0
  // A GIF of one frame is a still picture.
  const sizeSoFar = (): PictureSize => (frames > 1 ? { width, height, frames } : { width, height })
  // Past the bytes: before the first frame the header is cut, after it the frame list.
  const outOfBytes = () => (framesSeen ? outOfFrames(input, sizeSoFar()) : outOfHeader(input))
  const limit = () => (framesSeen ? b.length : headerEnd(input))
  /** Skips data sub-blocks up to the empty one; false when the bytes end first or the walk is too long. */
  const skipSubBlocks = (): boolean | null => {
    for (;;) {
      if (at >= limit()) return false
      if (++blocks > MAX_FRAME_BLOCKS) return null
      const blockSize = b[at]
      at += 1 + blockSize
      if (blockSize === 0) return true
    }
  }
  for (let extensions = 0; ; ) {
    if (at >= limit()) return outOfBytes()
    const introducer = b[at]
    if (introducer === 0x3b) return framesSeen ? sizeSoFar() : null
    if (introducer === 0x2c) {
      if (at + 10 > limit()) return outOfBytes()
      width = Math.max(width, u16le(b, at + 1) + u16le(b, at + 5))
      height = Math.max(height, u16le(b, at + 3) + u16le(b, at + 7))
      framesSeen = true
      frames += 1
      if (alreadyTooLarge(sizeSoFar())) return sizeSoFar()
      const packed = b[at + 9]
      at += 10
      if (packed & 0x80) at += 3 * (1 << ((packed & 0x07) + 1))
      // The LZW code size, then the image data.
      at += 1
    } else if (introducer === 0x21) {
      if (!framesSeen && ++extensions > MAX_HEADER_SEGMENTS) return null
      // Label, then data sub-blocks.
      at += 2
    } else {
      return framesSeen ? sizeSoFar() : null
    }
    const skipped = skipSubBlocks()
    if (skipped === null) return null
    if (!skipped) return outOfBytes()
  }
}

/** Start-of-frame markers (baseline, extended, progressive, lossless; Huffman or arithmetic). */
function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc
}

/** Walks a JPEG's segments up to its start-of-frame, which holds height and width. */
function jpegSize(input: Input): HeaderReading {
  const b = input.bytes
  const end = headerEnd(input)
  let at = 2
  for (let segments = 0; ; segments += 1) {
    if (at >= end) return outOfHeader(input)
    if (segments >= MAX_HEADER_SEGMENTS) return null
    if (b[at] !== 0xff) return null
    // Fill bytes: any number of 0xFF before a marker.
    while (at < end && b[at] === 0xff) at += 1
    if (at >= end) return outOfHeader(input)
    const marker = b[at]
    at += 1
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue
    // End of image, start of scan or a stray start of image before any frame: no size to trust.
    if (marker === 0xd9 || marker === 0xda || marker === 0xd8 || marker === 0x00) return null
    if (at + 2 > end) return outOfHeader(input)
    const length = u16be(b, at)
    if (length < 2) return null
    if (isStartOfFrame(marker)) {
      if (length < 7) return null
      if (at + 7 > end) return outOfHeader(input)
      const height = u16be(b, at + 3)
      const width = u16be(b, at + 5)
      // A height of 0 is given later in the scan (a DNL marker): unknown here.
      return { width, height }
    }
    at += length
  }
}

/** The canvas of a WebP file: simple lossy (VP8), lossless (VP8L) or extended (VP8X). */
function webpSize(input: Input): HeaderReading {
  const b = input.bytes
  if (b.length < 20) return outOfHeader(input)
  if (!startsWith(b, WEBP, 8)) return null
  const chunk = String.fromCharCode(b[12], b[13], b[14], b[15])
  if (chunk === 'VP8 ') {
    if (b.length < 30) return outOfHeader(input)
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code, then 14-bit sizes.
    if (b[20] & 0x01 || !startsWith(b, [0x9d, 0x01, 0x2a], 23)) return null
    return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff }
  }
  if (chunk === 'VP8L') {
    if (b.length < 25) return outOfHeader(input)
    if (b[20] !== 0x2f) return null
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 }
  }
  if (chunk === 'VP8X') {
    if (b.length < 30) return outOfHeader(input)
    const size = { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 }
    // The animation flag: the frames follow as ANMF chunks.
    return b[20] & 0x02 && !alreadyTooLarge(size) ? animatedWebpSize(input, size) : size
  }
  return null
}

/** Walks the chunks of an animated WebP after its VP8X chunk, counting its frames (ANMF). */
function animatedWebpSize(input: Input, size: PictureSize): HeaderReading {
  const b = input.bytes
  let frames = 0
  const sizeSoFar = () => ({ ...size, frames: Math.max(1, frames) })
  let at = 30
  for (let chunks = 0; ; chunks += 1) {
    if (at + 8 > b.length) return outOfFrames(input, sizeSoFar())
    if (chunks >= MAX_FRAME_BLOCKS) return null
    if (startsWith(b, ANMF, at)) {
      frames += 1
      if (alreadyTooLarge(sizeSoFar())) return sizeSoFar()
    }
    const length = (b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (b[at + 7] << 24)) >>> 0
    // Chunks are padded to an even length.
    at += 8 + length + (length & 1)
  }
}

/** Whether a PNG's chunks run to its IEND chunk within the bytes. */
function pngIsWhole(b: Uint8Array): boolean {
  let at = 8
  for (let chunks = 0; chunks < MAX_FRAME_BLOCKS && at + 8 <= b.length; chunks += 1) {
    if (startsWith(b, IEND, at + 4)) return at + 12 <= b.length
    at += 12 + u32be(b, at)
  }
  return false
}

/** Whether a GIF's blocks run to its trailer within the bytes. */
function gifIsWhole(b: Uint8Array): boolean {
  let at = 13
  if (b[10] & 0x80) at += 3 * (1 << ((b[10] & 0x07) + 1))
  for (let blocks = 0; blocks < MAX_FRAME_BLOCKS && at < b.length; blocks += 1) {
    const introducer = b[at]
    if (introducer === 0x3b) return true
    if (introducer === 0x2c) {
      const packed = b[at + 9]
      at += 10
      if (packed & 0x80) at += 3 * (1 << ((packed & 0x07) + 1))
      at += 1
    } else if (introducer === 0x21) {
      at += 2
    } else {
      return false
    }
    // Data sub-blocks up to the empty one.
    for (let blockSize = -1; blockSize !== 0; blocks += 1) {
      if (at >= b.length || blocks >= MAX_FRAME_BLOCKS) return false
      blockSize = b[at]
      at += 1 + blockSize
    }
  }
  return false
}

const isRestart = (marker: number) => marker >= 0xd0 && marker <= 0xd7

/**
 * Whether a JPEG's segments and scans run to its end-of-image marker within the bytes (an end
 * marker inside a segment, such as an Exif thumbnail's, is stepped over with the segment).
 */
function jpegIsWhole(b: Uint8Array): boolean {
  let at = 2
  for (let segments = 0; segments < MAX_FRAME_BLOCKS; segments += 1) {
    if (b[at] !== 0xff) return false
    while (at + 1 < b.length && b[at + 1] === 0xff) at += 1
    if (at + 1 >= b.length) return false
    const marker = b[at + 1]
    at += 2
    if (marker === 0xd9) return true
    if (marker === 0x01 || isRestart(marker)) continue
    if (at + 2 > b.length || u16be(b, at) < 2) return false
    at += u16be(b, at)
    if (marker !== 0xda) continue
    // The scan's coded data: up to the next marker that is neither a stuffed zero nor a restart.
    for (;;) {
      at = b.indexOf(0xff, at)
      if (at < 0 || at + 1 >= b.length) return false
      const next = b[at + 1]
      if (next !== 0 && !isRestart(next)) break
      at += 2
    }
  }
  return false
}

/**
 * Whether `bytes` hold a picture of a known format to its end: a PNG to its IEND chunk, a GIF to
 * its trailer, a JPEG to its end-of-image marker, a WebP as long as its RIFF header says. A file
 * cut short is shown by the engine as far as it goes, without a sign of what is missing.
 */
export function isPictureWhole(bytes: Uint8Array): boolean {
  if (startsWith(bytes, PNG_SIGNATURE)) return pngIsWhole(bytes)
  if (startsWith(bytes, GIF87) || startsWith(bytes, GIF89)) return gifIsWhole(bytes)
  if (startsWith(bytes, JPEG_START)) return jpegIsWhole(bytes)
  if (startsWith(bytes, RIFF) && bytes.length >= 8) return 8 + ((bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24)) >>> 0) <= bytes.length
  return false
}

/**
 * Reads the size from the start of a picture (`whole`: the bytes are all of it): the size,
 * `NEED_MORE` when the bytes end before it, or null for a format this does not know, a header
 * that is broken or not found within the bounds. An animated picture needs all its bytes, unless
 * a frame seen already refuses it.
 */
export function readPictureHeader(bytes: Uint8Array, whole: boolean): HeaderReading {
  const reading = readKnownHeader({ bytes, whole })
  // No format allows an empty side: a header that says so is broken.
  return reading !== NEED_MORE && reading && (reading.width === 0 || reading.height === 0) ? null : reading
}

function readKnownHeader(input: Input): HeaderReading {
  const bytes = input.bytes
  // A signature matches only where all its bytes are there.
  if (startsWith(bytes, PNG_SIGNATURE)) return pngSize(input)
  if (startsWith(bytes, GIF87) || startsWith(bytes, GIF89)) return gifSize(input)
  if (startsWith(bytes, JPEG_START)) return jpegSize(input)
  if (startsWith(bytes, RIFF)) return webpSize(input)
  return !input.whole && couldStillBe(bytes, [PNG_SIGNATURE, GIF87, GIF89, JPEG_START, RIFF]) ? NEED_MORE : null
}

/**
 * Reads growing prefixes (`read(end)` gives the first `end` bytes, fewer at the end of the
 * picture) until the header is read or the whole picture has been seen; null when the picture is
 * of an unknown format, broken, or ends before its size.
 */
async function readGrowing(total: number, read: (end: number) => Uint8Array | Promise<Uint8Array>): Promise<PictureSize | null> {
  for (let end = Math.min(FIRST_READ_BYTES, total); ; end = Math.min(end * 2, total)) {
    const reading = readPictureHeader(await read(end), end >= total)
    if (reading !== NEED_MORE) return reading
    if (end >= total) return null
  }
}

/** The size of a picture held as bytes; null when it is not known (see `readGrowing`). */
export function pictureSizeOfBytes(bytes: Uint8Array): PictureSize | null {
  const reading = readPictureHeader(bytes, true)
  return reading === NEED_MORE ? null : reading
}

/** The size of a picture in a file or blob, reading only the prefix that holds it. */
export function pictureSizeOfBlob(blob: Blob): Promise<PictureSize | null> {
  return readGrowing(blob.size, async (end) => new Uint8Array(await blob.slice(0, end).arrayBuffer()))
}

/** Decodes the first `length` characters of Base64 text (whitespace ignored); null when it is not Base64. */
function decodeBase64Prefix(text: string, length: number): Uint8Array | null {
  const chars = text.slice(0, length).replace(/[\t\n\f\r ]/g, '')
  return bytesOfBase64(length >= text.length ? chars : chars.slice(0, chars.length - (chars.length % 4)))
}

/** The size of a picture given as Base64 text, decoding only the prefix that holds it. */
export function pictureSizeOfBase64(text: string): PictureSize | null {
  const total = text.length
  // Four characters carry three bytes.
  for (let end = Math.min(Math.ceil(FIRST_READ_BYTES / 3) * 4, total); ; end = Math.min(end * 2, total)) {
    const bytes = decodeBase64Prefix(text, end)
    if (!bytes) return null
    const reading = readPictureHeader(bytes, end >= total)
    if (reading !== NEED_MORE) return reading
    if (end >= total) return null
  }
}

/**
 * The size of a picture in a `data:` URL as the engine reads it: the media type runs to the first
 * comma and must end in ";base64" exactly, the rest is the Base64 text. Null for any other form
 * (percent-encoded text such as an SVG, a looser spelling the engine might read as text).
 */
export function pictureSizeOfDataUrl(url: string): PictureSize | null {
  const comma = url.indexOf(',')
  if (!url.startsWith('data:') || comma < 0) return null
  if (!url.slice(0, comma).toLowerCase().endsWith(';base64')) return null
  return pictureSizeOfBase64(url.slice(comma + 1))
}

/**
 * Whether a size read from a header may be decoded: known, not empty, within the bound on each
 * side and, every frame counted, within `MAX_PICTURE_PIXELS`.
 */
export function isPictureWithinBound(size: PictureSize | null): size is PictureSize {
  return !!size && size.width > 0 && size.height > 0 && !alreadyTooLarge(size)
}

/** A size for the console: "20000 x 20000 pixels" ("..., 30 frames"), or what kept it from being read. */
export function describePictureSize(size: PictureSize | null): string {
  if (!size) return 'no known format, or a broken header'
  return `${size.width} x ${size.height} pixels${size.frames ? `, ${size.frames} frames` : ''}`
}
