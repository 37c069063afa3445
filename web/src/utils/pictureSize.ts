/**
 * The size in pixels of a picture, read from its header before the engine is given the picture.
 * A file of a few hundred KB can announce 20,000 x 20,000 pixels, and the engine decodes what it
 * is shown into width x height x 4 bytes; so a picture from outside is shown only when its header
 * names a known format (PNG, JPEG, GIF, WebP) and a size within `MAX_PICTURE_SIDE` on each side.
 * Only the bytes up to the size are read: a growing prefix of a file, a data URL or a byte array.
 */

/** Longest side, in pixels, of a picture from outside that the page lets the engine decode. */
export const MAX_PICTURE_SIDE = 4096

export interface PictureSize {
  width: number
  height: number
}

/** The bytes end before the size: a longer prefix may still hold it. */
export const NEED_MORE = 'need-more' as const
export type HeaderReading = PictureSize | typeof NEED_MORE | null

/** First prefix read; each further read doubles it. */
const FIRST_READ_BYTES = 4096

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
const GIF87 = ascii('GIF87a')
const GIF89 = ascii('GIF89a')
const JPEG_START = [0xff, 0xd8, 0xff]
const RIFF = ascii('RIFF')
const WEBP = ascii('WEBP')

/** A known signature whose prefix is all there is: more bytes are needed to tell. */
function couldStillBe(bytes: Uint8Array, signatures: readonly (readonly number[])[]): boolean {
  return signatures.some((signature) => bytes.length < signature.length && startsWith(bytes, signature.slice(0, bytes.length)))
}

function pngSize(b: Uint8Array): HeaderReading {
  // Signature, then the IHDR chunk first: length, type, width, height (big-endian).
  if (b.length < 24) return NEED_MORE
  if (u32be(b, 8) !== 13 || !startsWith(b, IHDR, 12)) return null
  return { width: u32be(b, 16), height: u32be(b, 20) }
}

/**
 * A GIF's logical screen, grown to its first frame: decoders take a first frame larger than the
 * screen as the picture's size.
 */
function gifSize(b: Uint8Array): HeaderReading {
  if (b.length < 13) return NEED_MORE
  let width = u16le(b, 6)
  let height = u16le(b, 8)
  let at = 13
  if (b[10] & 0x80) at += 3 * (1 << ((b[10] & 0x07) + 1))
  for (;;) {
    if (at >= b.length) return NEED_MORE
    const introducer = b[at]
    if (introducer === 0x3b) return { width, height }
    if (introducer === 0x2c) {
      if (at + 9 > b.length) return NEED_MORE
      width = Math.max(width, u16le(b, at + 1) + u16le(b, at + 5))
      height = Math.max(height, u16le(b, at + 3) + u16le(b, at + 7))
      return { width, height }
    }
    if (introducer !== 0x21) return null
    // An extension: label, then data sub-blocks up to an empty one.
    at += 2
    for (;;) {
      if (at >= b.length) return NEED_MORE
      const blockSize = b[at]
      at += 1 + blockSize
      if (blockSize === 0) break
    }
  }
}

/** Start-of-frame markers (baseline, extended, progressive, lossless; Huffman or arithmetic). */
function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc
}

/** Walks a JPEG's segments up to its start-of-frame, which holds height and width. */
function jpegSize(b: Uint8Array): HeaderReading {
  let at = 2
  for (;;) {
    if (at >= b.length) return NEED_MORE
    if (b[at] !== 0xff) return null
    // Fill bytes: any number of 0xFF before a marker.
    while (at < b.length && b[at] === 0xff) at += 1
    if (at >= b.length) return NEED_MORE
    const marker = b[at]
    at += 1
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue
    // End of image, start of scan or a stray start of image before any frame: no size to trust.
    if (marker === 0xd9 || marker === 0xda || marker === 0xd8 || marker === 0x00) return null
    if (at + 2 > b.length) return NEED_MORE
    const length = u16be(b, at)
    if (length < 2) return null
    if (isStartOfFrame(marker)) {
      if (length < 7) return null
      if (at + 7 > b.length) return NEED_MORE
      const height = u16be(b, at + 3)
      const width = u16be(b, at + 5)
      // A height of 0 is given later in the scan (a DNL marker): unknown here.
      return { width, height }
    }
    at += length
  }
}

/** The canvas of a WebP file: simple lossy (VP8), lossless (VP8L) or extended (VP8X). */
function webpSize(b: Uint8Array): HeaderReading {
  if (b.length < 20) return NEED_MORE
  if (!startsWith(b, WEBP, 8)) return null
  const chunk = String.fromCharCode(b[12], b[13], b[14], b[15])
  if (chunk === 'VP8 ') {
    if (b.length < 30) return NEED_MORE
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code, then 14-bit sizes.
    if (b[20] & 0x01 || !startsWith(b, [0x9d, 0x01, 0x2a], 23)) return null
    return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff }
  }
  if (chunk === 'VP8L') {
    if (b.length < 25) return NEED_MORE
    if (b[20] !== 0x2f) return null
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 }
  }
  if (chunk === 'VP8X') {
    if (b.length < 30) return NEED_MORE
    return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 }
  }
  return null
}

/**
 * Reads the size from the start of a picture: the size, `NEED_MORE` when the bytes end before it,
 * or null for a format this does not know or a header that is broken.
 */
export function readHeader(bytes: Uint8Array): HeaderReading {
  const reading = readKnownHeader(bytes)
  // No format allows an empty side: a header that says so is broken.
  return reading !== NEED_MORE && reading && (reading.width === 0 || reading.height === 0) ? null : reading
}

function readKnownHeader(bytes: Uint8Array): HeaderReading {
  // A signature matches only where all its bytes are there.
  if (startsWith(bytes, PNG_SIGNATURE)) return pngSize(bytes)
  if (startsWith(bytes, GIF87) || startsWith(bytes, GIF89)) return gifSize(bytes)
  if (startsWith(bytes, JPEG_START)) return jpegSize(bytes)
  if (startsWith(bytes, RIFF)) return webpSize(bytes)
  return couldStillBe(bytes, [PNG_SIGNATURE, GIF87, GIF89, JPEG_START, RIFF]) ? NEED_MORE : null
}

/**
 * Reads growing prefixes (`read(end)` gives the first `end` bytes, fewer at the end of the
 * picture) until the header is read or the whole picture has been seen; null when the picture is
 * of an unknown format, broken, or ends before its size.
 */
async function readGrowing(total: number, read: (end: number) => Uint8Array | Promise<Uint8Array>): Promise<PictureSize | null> {
  for (let end = Math.min(FIRST_READ_BYTES, total); ; end = Math.min(end * 2, total)) {
    const reading = readHeader(await read(end))
    if (reading !== NEED_MORE) return reading
    if (end >= total) return null
  }
}

/** The size of a picture held as bytes; null when it is not known (see `readGrowing`). */
export function pictureSizeOfBytes(bytes: Uint8Array): PictureSize | null {
  const reading = readHeader(bytes)
  return reading === NEED_MORE ? null : reading
}

/** The size of a picture in a file or blob, reading only the prefix that holds it. */
export function pictureSizeOfBlob(blob: Blob): Promise<PictureSize | null> {
  return readGrowing(blob.size, async (end) => new Uint8Array(await blob.slice(0, end).arrayBuffer()))
}

/** Decodes the first `length` characters of Base64 text (whitespace ignored); null when it is not Base64. */
function decodeBase64Prefix(text: string, length: number): Uint8Array | null {
  const chars = text.slice(0, length).replace(/[\t\n\f\r ]/g, '')
  const whole = length >= text.length ? chars : chars.slice(0, chars.length - (chars.length % 4))
  try {
    const binary = atob(whole)
    const bytes = new Uint8Array(binary.length)
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index)
    return bytes
  } catch {
    return null
  }
}

/** The size of a picture given as Base64 text, decoding only the prefix that holds it. */
export function pictureSizeOfBase64(text: string): PictureSize | null {
  const total = text.length
  // Four characters carry three bytes.
  for (let end = Math.min(Math.ceil(FIRST_READ_BYTES / 3) * 4, total); ; end = Math.min(end * 2, total)) {
    const bytes = decodeBase64Prefix(text, end)
    if (!bytes) return null
    const reading = readHeader(bytes)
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

/** Whether a size read from a header may be decoded: known, not empty, within the bound on each side. */
export function isPictureWithinBound(size: PictureSize | null): size is PictureSize {
  return !!size && size.width > 0 && size.height > 0 && size.width <= MAX_PICTURE_SIDE && size.height <= MAX_PICTURE_SIDE
}

/** A size for the console: "20000 x 20000 pixels", or what kept it from being read. */
export function describePictureSize(size: PictureSize | null): string {
  return size ? `${size.width} x ${size.height} pixels` : 'no known format, or a broken header'
}
