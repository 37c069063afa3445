import { describe, expect, it, vi } from 'vitest'
import {
  isPictureWithinBound,
  MAX_HEADER_BYTES,
  MAX_PICTURE_PIXELS,
  MAX_PICTURE_SIDE,
  pictureSizeOfBase64,
  pictureSizeOfBlob,
  pictureSizeOfBytes,
  pictureSizeOfDataUrl,
} from '@/utils/pictureSize'
import { animatedPng, animatedWebp, gifWithScreen, gifWithSecondFrame, hugePng, picture } from './pictures'

const PNG = picture('png')
const GIF = picture('gif')
const JPEG = picture('jpeg')
const WEBP_LOSSY = picture('webp-lossy')

function concat(...parts: (Uint8Array | number[])[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0))
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}
const latin1 = (text: string) => Array.from(text, (c) => c.charCodeAt(0))
const hasBytes = (bytes: Uint8Array, needle: number[]) => Buffer.from(bytes).includes(Buffer.from(needle))

/** A JPEG segment: marker, big-endian length (itself included), payload. */
function segment(marker: number, payload: number[]): number[] {
  const length = payload.length + 2
  return [0xff, marker, length >> 8, length & 0xff, ...payload]
}

/** The baseline JPEG with more segments put between its start and its frame header. */
function jpegWithSegments(...segments: number[][]): Uint8Array {
  return concat(JPEG.subarray(0, 2), ...segments, JPEG.subarray(2))
}

/** A copy with the bytes at `at` replaced. */
function patched(bytes: Uint8Array, at: number, values: number[]): Uint8Array {
  const copy = Uint8Array.from(bytes)
  copy.set(values, at)
  return copy
}

const offsetOf = (bytes: Uint8Array, needle: number[]) => Buffer.from(bytes).indexOf(Buffer.from(needle))

describe('the fixtures are what their names say', () => {
  it.each([
    ['the progressive JPEG has a progressive frame header (SOF2) and no baseline one', picture('jpeg-progressive'), [0xff, 0xc2], [0xff, 0xc0]],
    ['the lossy WebP is a simple VP8 file', WEBP_LOSSY, latin1('VP8 '), latin1('VP8X')],
    ['the lossless WebP is a VP8L file', picture('webp-lossless'), latin1('VP8L'), latin1('VP8X')],
    ['the WebP with alpha is an extended VP8X file', picture('webp-extended'), latin1('VP8X'), latin1('VP8L')],
  ])('%s', (_name, bytes, present, absent) => {
    expect(hasBytes(bytes, present)).toBe(true)
    expect(hasBytes(bytes, absent)).toBe(false)
  })
})

describe('reading the size from the header', () => {
  const bigExif = segment(0xe1, [...latin1('Exif\0\0'), ...new Array(6000).fill(0x4d)])
  const comment = segment(0xfe, latin1('made by hand'))
  const icc = segment(0xe2, [...latin1('ICC_PROFILE\0'), 1, 1, ...new Array(300).fill(7)])

  it.each([
    ['PNG', PNG, { width: 37, height: 21 }],
    ['GIF', GIF, { width: 37, height: 21 }],
    ['baseline JPEG', JPEG, { width: 37, height: 21 }],
    ['progressive JPEG (SOF2)', picture('jpeg-progressive'), { width: 37, height: 21 }],
    ['JPEG with Exif, ICC and comment segments and fill bytes before the frame', jpegWithSegments(bigExif, [0xff, 0xff], icc, comment), { width: 37, height: 21 }],
    ['JPEG with a restart marker (no length) before the frame', jpegWithSegments([0xff, 0xd3]), { width: 37, height: 21 }],
    ['WebP, lossy (VP8)', WEBP_LOSSY, { width: 37, height: 21 }],
    ['WebP, lossless (VP8L)', picture('webp-lossless'), { width: 37, height: 21 }],
    ['WebP, extended (VP8X)', picture('webp-extended'), { width: 37, height: 21 }],
    ['PNG of 20,000 x 20,000', hugePng(), { width: 20000, height: 20000 }],
    ['JPEG whose frame says 30,000 x 40,000', patched(JPEG, offsetOf(JPEG, [0xff, 0xc0]) + 5, [0x9c, 0x40, 0x75, 0x30]), { width: 30000, height: 40000 }],
    ['GIF whose first frame is larger than its screen', patched(GIF, offsetOf(GIF, [0x2c]) + 1, [0, 0, 0, 0, 0x20, 0x4e, 0x10, 0x27]), { width: 20000, height: 10000 }],
    ['WebP VP8L of 16,384 x 16,384', patched(picture('webp-lossless'), 21, [0xff, 0xff, 0xff, 0x0f]), { width: 16384, height: 16384 }],
    ['WebP VP8X canvas of 20,000 x 9,000', patched(picture('webp-extended'), 24, [0x1f, 0x4e, 0x00, 0x27, 0x23, 0x00]), { width: 20000, height: 9000 }],
  ])('%s', async (_name, bytes, size) => {
    expect(pictureSizeOfBytes(bytes)).toEqual(size)
    await expect(pictureSizeOfBlob(new Blob([bytes as BlobPart]))).resolves.toEqual(size)
    expect(pictureSizeOfDataUrl(`data:image/whatever;base64,${Buffer.from(bytes).toString('base64')}`)).toEqual(size)
  })

  const cutAt = (bytes: Uint8Array, length: number) => bytes.subarray(0, length)
  it.each([
    ['nothing', new Uint8Array(0)],
    ['PNG cut inside its IHDR chunk', cutAt(PNG, 23)],
    ['PNG signature only', cutAt(PNG, 8)],
    ['PNG whose first chunk is not IHDR', patched(PNG, 12, latin1('tEXt'))],
    ['GIF cut inside its screen descriptor', cutAt(GIF, 12)],
    ['GIF cut before its first frame', cutAt(GIF, offsetOf(GIF, [0x2c]))],
    ['GIF with an unknown block', patched(GIF, offsetOf(GIF, [0x21]), [0x99])],
    ['JPEG cut inside the frame header', cutAt(JPEG, offsetOf(JPEG, [0xff, 0xc0]) + 7)],
    ['JPEG cut inside an Exif segment', cutAt(jpegWithSegments(bigExif), 5000)],
    ['JPEG with a scan before any frame', jpegWithSegments(segment(0xda, [1, 1, 0, 0, 63, 0]))],
    ['JPEG ending before any frame', concat(JPEG.subarray(0, 2), [0xff, 0xd9])],
    ['JPEG with bytes where a marker belongs', jpegWithSegments([0x12, 0x34])],
    ['JPEG with a segment length below 2', jpegWithSegments([0xff, 0xe0, 0x00, 0x01])],
    ['JPEG whose height comes later (0 in the frame)', patched(JPEG, offsetOf(JPEG, [0xff, 0xc0]) + 5, [0, 0])],
    ['WebP cut inside its VP8 frame header', cutAt(WEBP_LOSSY, 29)],
    ['WebP cut inside its VP8X header', cutAt(picture('webp-extended'), 29)],
    ['WebP with an unknown first chunk', patched(WEBP_LOSSY, 12, latin1('VP9 '))],
    ['WebP VP8 without its start code', patched(WEBP_LOSSY, 23, [0, 0, 0])],
    ['WebP VP8L with a wrong signature', patched(picture('webp-lossless'), 20, [0x2e])],
    ['RIFF of another kind (WAVE)', patched(WEBP_LOSSY, 8, latin1('WAVE'))],
    ['BMP', concat(latin1('BM'), new Array(60).fill(0))],
    ['SVG', Uint8Array.from(latin1('<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>'))],
    ['text', Uint8Array.from(latin1('hello'))],
  ])('%s has no size', async (_name, bytes) => {
    expect(pictureSizeOfBytes(bytes)).toBeNull()
    await expect(pictureSizeOfBlob(new Blob([bytes as BlobPart]))).resolves.toBeNull()
    expect(pictureSizeOfBase64(Buffer.from(bytes).toString('base64'))).toBeNull()
  })
})

describe('reading only what is needed', () => {
  /** A blob whose reads are recorded: the end of each prefix asked for. */
  function recordedBlob(bytes: Uint8Array) {
    const blob = new Blob([bytes as BlobPart])
    const ends: number[] = []
    const slice = blob.slice.bind(blob)
    vi.spyOn(blob, 'slice').mockImplementation((start?: number, end?: number) => {
      ends.push(end ?? blob.size)
      return slice(start, end)
    })
    return { blob, ends }
  }

  it('reads the first 4 KiB of a large PNG once', async () => {
    const { blob, ends } = recordedBlob(concat(PNG, new Uint8Array(3 << 20)))
    await expect(pictureSizeOfBlob(blob)).resolves.toEqual({ width: 37, height: 21 })
    expect(ends).toEqual([4096])
  })

  // An Exif segment put first moves the frame header to where the reads end: its marker at
  // `frameAt`, its size 7 to 9 bytes further.
  it.each([
    ['behind 20 KB of segments', 20000, [4096, 8192, 16384, 32768]],
    ['across the end of the first read', 4090, [4096, 8192]],
  ])('reads growing prefixes until a JPEG frame header %s', async (_name, frameAt, expectedEnds) => {
    const exif = segment(0xe1, new Array(frameAt - offsetOf(JPEG, [0xff, 0xc0]) - 4).fill(1))
    expect(offsetOf(jpegWithSegments(exif), [0xff, 0xc0])).toBe(frameAt)
    const { blob, ends } = recordedBlob(concat(jpegWithSegments(exif), new Uint8Array(3 << 20)))
    await expect(pictureSizeOfBlob(blob)).resolves.toEqual({ width: 37, height: 21 })
    expect(ends).toEqual(expectedEnds)
  })

  it('decodes only a prefix of Base64 text', () => {
    const atob = vi.spyOn(globalThis, 'atob')
    const text = Buffer.from(concat(PNG, new Uint8Array(1 << 20))).toString('base64')
    expect(pictureSizeOfBase64(text)).toEqual({ width: 37, height: 21 })
    expect(Math.max(...atob.mock.calls.map(([chars]) => chars.length))).toBeLessThanOrEqual(8192)
    atob.mockRestore()
  })
})

describe('animated pictures count every frame', () => {
  const small = { width: 37, height: 21 }
  const side = MAX_PICTURE_SIDE
  const frames = (count: number, frame: { width: number; height: number }) => Array.from({ length: count }, () => frame)
  it.each([
    ['APNG whose frames all lie within the canvas', animatedPng([small, { width: 10, height: 10, x: 27, y: 11 }]), { ...small, frames: 2 }],
    ['APNG with a 20,000 x 20,000 second frame', animatedPng([small, { width: 20000, height: 20000 }]), { width: 20000, height: 20000, frames: 2 }],
    ['APNG whose second frame is pushed out of the canvas', animatedPng([small, { width: 37, height: 21, x: 9000, y: 0 }]), { width: 9037, height: 21, frames: 2 }],
    ['APNG with the huge frame behind 100 KB', animatedPng([small, { width: 20000, height: 20000 }], 100_000), { width: 20000, height: 20000, frames: 2 }],
    // Read up to the frame that passes the bound: the rest cannot make it smaller.
    [`APNG of ${side} x ${side} with 30 frames`, animatedPng(frames(30, { width: side, height: side })), { width: side, height: side, frames: 2 }],
    [`APNG of ${side} x ${side / 2} with 2 frames`, animatedPng(frames(2, { width: side, height: side / 2 })), { width: side, height: side / 2, frames: 2 }],
    ['GIF of 49 bytes with a 20,000 x 20,000 screen', gifWithScreen(20000, 20000), { width: 20000, height: 20000 }],
    ['GIF with a 20,000 x 20,000 second frame', gifWithSecondFrame({ width: 20000, height: 20000 }), { width: 20000, height: 20000, frames: 2 }],
    ['GIF with a second frame within its screen', gifWithSecondFrame({ width: 5, height: 5, x: 30, y: 10 }), { ...small, frames: 2 }],
    ['GIF of one frame (a still picture)', GIF, small],
    ['animated WebP of 3 frames', animatedWebp(37, 21, 3), { ...small, frames: 3 }],
    [`animated WebP of ${side} x ${side} with 30 frames`, animatedWebp(side, side, 30), { width: side, height: side, frames: 2 }],
  ])('%s', async (_name, bytes, size) => {
    expect(pictureSizeOfBytes(bytes)).toEqual(size)
    await expect(pictureSizeOfBlob(new Blob([bytes as BlobPart]))).resolves.toEqual(size)
    expect(pictureSizeOfBase64(Buffer.from(bytes).toString('base64'))).toEqual(size)
  })

  it.each([
    ['an APNG', animatedPng(frames(30, { width: 1024, height: 1024 })), 'fcTL'],
    ['an animated WebP', animatedWebp(1024, 1024, 30), 'ANMF'],
  ])('%s of 30 frames cut after its 8th is read as far as it goes', (_name, bytes, frameChunk) => {
    const cut = bytes.subarray(0, offsetOfNth(bytes, latin1(frameChunk), 8) + 40)
    expect(pictureSizeOfBytes(cut)).toEqual({ width: 1024, height: 1024, frames: 8 })
  })

  it('the 49-byte GIF is 49 bytes', () => {
    expect(gifWithScreen(20000, 20000)).toHaveLength(49)
  })
})

/** Where the `n`th occurrence (1 for the first) of `needle` begins. */
function offsetOfNth(bytes: Uint8Array, needle: number[], n: number): number {
  let at = -1
  for (let found = 0; found < n; found += 1) at = Buffer.from(bytes).indexOf(Buffer.from(needle), at + 1)
  return at
}

describe('giving up within a bounded prefix', () => {
  const emptySegments = (segmentBytes: number, total: number) => {
    const bytes = new Uint8Array(total)
    bytes.set([0xff, 0xd8])
    for (let at = 2; at + segmentBytes <= total; at += segmentBytes) bytes.set([0xff, 0xe1, (segmentBytes - 2) >> 8, (segmentBytes - 2) & 0xff], at)
    return bytes
  }
  const jpeg20000 = patched(JPEG, offsetOf(JPEG, [0xff, 0xc0]) + 5, [0x4e, 0x20, 0x4e, 0x20])

  // The last column: the longest prefix read. Empty segments of 4 bytes reach the bound on
  // segments within the second read; large ones the bound on the prefix.
  it.each([
    ['32 MiB of empty JPEG segments', emptySegments(4, 32 << 20), null, 8192],
    ['32 MiB of 60 KB JPEG segments', emptySegments(60_000, 32 << 20), null, MAX_HEADER_BYTES],
    ['a PNG with 8 MiB of chunks before its image data', concat(PNG.subarray(0, 33), ...Array.from({ length: 128 }, () => segmentOfPng(65536)), PNG.subarray(33)), null, MAX_HEADER_BYTES],
    ['a JPEG with a 20,000 x 20,000 frame header, cut after it', jpeg20000.subarray(0, offsetOf(JPEG, [0xff, 0xc0]) + 12), { width: 20000, height: 20000 }, 4096],
  ])('%s answers within the prefix', async (_name, bytes, size, longestRead) => {
    const blob = new Blob([bytes as BlobPart])
    const ends: number[] = []
    const slice = blob.slice.bind(blob)
    vi.spyOn(blob, 'slice').mockImplementation((start?: number, end?: number) => {
      ends.push(end ?? blob.size)
      return slice(start, end)
    })
    await expect(pictureSizeOfBlob(blob)).resolves.toEqual(size)
    expect(Math.max(...ends)).toBeLessThanOrEqual(longestRead)
    expect(pictureSizeOfBytes(bytes)).toEqual(size)
  })
})

/** A private PNG chunk of `length` zero bytes (its CRC is not read). */
function segmentOfPng(length: number): Uint8Array {
  const chunk = new Uint8Array(12 + length)
  chunk.set([length >>> 24, (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff, ...latin1('prVt')])
  return chunk
}

describe('data URLs', () => {
  const base64 = Buffer.from(PNG).toString('base64')
  it.each([
    ['Base64 with line breaks', `data:image/png;base64,${base64.slice(0, 10)}\n${base64.slice(10, 30)} \r\n${base64.slice(30)}`, { width: 37, height: 21 }],
    ['a media type with parameters, upper-case BASE64', `data:image/png;name=a.png;BASE64,${base64}`, { width: 37, height: 21 }],
    ['percent-encoded text', `data:image/svg+xml,%3Csvg%20width='20000'/%3E`, null],
    ['a text that is no Base64', 'data:image/png;base64,@@@@', null],
    ['Base64 text without the Base64 flag (read as raw bytes by the engine)', `data:image/png,${base64}`, null],
    ['a parameter after the Base64 flag', `data:image/png;base64;x=y,${base64}`, null],
    ['a comma inside the media type', `data:image/png,x;base64,${base64}`, null],
    ['no comma', 'data:image/png;base64', null],
    ['another scheme', `blob:${base64}`, null],
  ])('%s', (_name, url, size) => {
    expect(pictureSizeOfDataUrl(url)).toEqual(size)
  })
})

describe('the bound', () => {
  const side = MAX_PICTURE_SIDE
  it.each([
    [{ width: 37, height: 21 }, true],
    [{ width: side, height: side }, true],
    [{ width: side, height: side, frames: 1 }, true],
    [{ width: side, height: side, frames: 2 }, false],
    [{ width: side, height: side / 2, frames: 2 }, true],
    [{ width: side / 4, height: side / 4, frames: 16 }, true],
    [{ width: side / 4, height: side / 4, frames: 17 }, false],
    [{ width: side, height: side, frames: 30 }, false],
    [{ width: MAX_PICTURE_SIDE + 1, height: 1 }, false],
    [{ width: 1, height: MAX_PICTURE_SIDE + 1 }, false],
    [{ width: 20000, height: 20000 }, false],
    [{ width: 0, height: 10 }, false],
    [null, false],
  ])('%o within the bound: %s', (size, within) => {
    expect(isPictureWithinBound(size)).toBe(within)
  })

  it('lets a still picture of the longest sides through: 16,777,216 pixels', () => {
    expect(MAX_PICTURE_SIDE).toBe(4096)
    expect(MAX_PICTURE_PIXELS).toBe(16_777_216)
  })
})
