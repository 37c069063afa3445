// Tiny real pictures of 37 x 21 pixels in each format the page reads the size of, made with
// ImageMagick, and a PNG header that announces 20,000 x 20,000 pixels.
import { readFileSync } from 'node:fs'
import { crc32 } from 'node:zlib'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { vi } from 'vitest'

const here = dirname(fileURLToPath(import.meta.url))

const FILES = {
  png: '37x21.png',
  gif: '37x21.gif',
  jpeg: '37x21-baseline.jpg',
  'jpeg-progressive': '37x21-progressive.jpg',
  'webp-lossy': '37x21-lossy.webp',
  'webp-lossless': '37x21-lossless.webp',
  'webp-extended': '37x21-alpha.webp',
} as const

export function picture(kind: keyof typeof FILES): Uint8Array<ArrayBuffer> {
  return new Uint8Array(readFileSync(resolve(here, 'fixtures/pictures', FILES[kind])))
}

/** The PNG fixture with the width and height of its IHDR chunk replaced. */
export function withPngSize(png: Uint8Array, width: number, height: number): Uint8Array<ArrayBuffer> {
  const copy = Uint8Array.from(png)
  const view = new DataView(copy.buffer)
  view.setUint32(16, width)
  view.setUint32(20, height)
  return copy
}

/** A PNG that announces 20,000 x 20,000 pixels (the rest of the file is the tiny fixture's). */
export function hugePng(): Uint8Array<ArrayBuffer> {
  return withPngSize(picture('png'), 20000, 20000)
}

export const base64Of = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64')

/** A PNG chunk: length, type, data, CRC. */
export function pngChunk(type: string, data: Uint8Array | number[]): Uint8Array<ArrayBuffer> {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), Buffer.from(data)])
  const out = Buffer.alloc(12 + body.length - 4)
  out.writeUInt32BE(body.length - 4, 0)
  body.copy(out, 4)
  out.writeUInt32BE(crc32(body), out.length - 4)
  return new Uint8Array(out)
}

/** The chunks of a PNG after its signature: type and the whole chunk. */
function pngChunks(png: Uint8Array): { type: string; bytes: Uint8Array }[] {
  const chunks = []
  for (let at = 8; at < png.length; ) {
    const length = Buffer.from(png.buffer, png.byteOffset + at, 4).readUInt32BE(0)
    chunks.push({ type: Buffer.from(png.subarray(at + 4, at + 8)).toString('latin1'), bytes: png.subarray(at, at + 12 + length) })
    at += 12 + length
  }
  return chunks
}

export interface Frame {
  width: number
  height: number
  x?: number
  y?: number
}

const be32 = (...values: number[]) => {
  const out = Buffer.alloc(4 * values.length)
  values.forEach((value, index) => out.writeUInt32BE(value, 4 * index))
  return out
}

/**
 * The 37 x 21 PNG made animated: an acTL chunk and one frame control per frame, the first frame
 * the image data itself, each further one an fdAT chunk with the same data; `padding` bytes of a
 * private chunk after the image data put the later frames further into the file.
 */
export function animatedPng(frames: Frame[], padding = 0): Uint8Array<ArrayBuffer> {
  const chunks = pngChunks(picture('png'))
  const idat = chunks.find((chunk) => chunk.type === 'IDAT')!
  const data = idat.bytes.subarray(8, idat.bytes.length - 4)
  let sequence = 0
  const control = (frame: Frame) => pngChunk('fcTL', [...be32(sequence++, frame.width, frame.height, frame.x ?? 0, frame.y ?? 0), 0, 1, 0, 10, 0, 0])
  const out: Uint8Array[] = [picture('png').subarray(0, 8)]
  for (const chunk of chunks) {
    if (chunk.type === 'IDAT') {
      out.push(control(frames[0]), chunk.bytes)
      if (padding) out.push(pngChunk('prVt', new Uint8Array(padding)))
      for (const frame of frames.slice(1)) out.push(control(frame), pngChunk('fdAT', [...be32(sequence++), ...data]))
      continue
    }
    out.push(chunk.bytes)
    if (chunk.type === 'IHDR') out.push(pngChunk('acTL', be32(frames.length, 0)))
  }
  return new Uint8Array(Buffer.concat(out))
}

const le16 = (value: number) => [value & 0xff, value >> 8]
const le24 = (value: number) => [value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff]
const le32 = (value: number) => [...le24(value), value >>> 24]

/** A RIFF chunk: type, little-endian length, data padded to an even length. */
function riffChunk(type: string, data: number[]): number[] {
  return [...Buffer.from(type, 'latin1'), ...le32(data.length), ...data, ...(data.length & 1 ? [0] : [])]
}

/**
 * An animated WebP of `width` x `height` whose `frames` ANMF chunks each hold a frame header and a
 * few bytes standing for the frame's data (only the structure is read).
 */
export function animatedWebp(width: number, height: number, frames: number): Uint8Array<ArrayBuffer> {
  const vp8x = riffChunk('VP8X', [0x02, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)])
  const anim = riffChunk('ANIM', [0, 0, 0, 0, 0, 0])
  const frame = riffChunk('ANMF', [0, 0, 0, 0, 0, 0, ...le24(width - 1), ...le24(height - 1), 100, 0, 0, 0, ...riffChunk('VP8L', [0x2f, 0, 0, 0, 0])])
  const body = [...Buffer.from('WEBP', 'latin1'), ...vp8x, ...anim, ...Array.from({ length: frames }, () => frame).flat()]
  return Uint8Array.from([...Buffer.from('RIFF', 'latin1'), ...le32(body.length), ...body])
}

/** A GIF of 49 bytes whose logical screen is `width` x `height` and whose one frame is 1 x 1. */
export function gifWithScreen(width: number, height: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.from([
    ...Buffer.from('GIF89a', 'latin1'), ...le16(width), ...le16(height), 0x80, 0, 0,
    0, 0, 0, 0xff, 0xff, 0xff, // two colours
    0x21, 0xf9, 4, 0, 0, 0, 0, 0, // graphic control
    0x21, 0xfe, 2, 0x68, 0x69, 0, // comment
    0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, // frame 1 x 1 at 0, 0
    2, 2, 0x44, 0x01, 0, // image data
    0x3b,
  ])
}

/** The 37 x 21 GIF with a second frame of `width` x `height` at `x`, `y` before its trailer. */
export function gifWithSecondFrame({ width, height, x = 0, y = 0 }: Frame): Uint8Array<ArrayBuffer> {
  const gif = picture('gif')
  const frame = [0x2c, ...le16(x), ...le16(y), ...le16(width), ...le16(height), 0, 2, 2, 0x44, 0x01, 0]
  return Uint8Array.from([...gif.subarray(0, gif.length - 1), ...frame, 0x3b])
}

/**
 * The page's fetch answering every picture address with `bytes` (the 37 x 21 PNG unless given),
 * the verdicts of earlier tests forgotten; `asked` lists the addresses fetched, `restore` puts the
 * page's fetch back.
 */
export async function servePictures(bytes: Uint8Array = picture('png')) {
  const { forgetCheckedPictures } = await import('@/composables/useCheckedPicture')
  forgetCheckedPictures()
  const asked: string[] = []
  const fetch = vi.spyOn(globalThis, 'fetch').mockImplementation(async (address) => {
    asked.push(String(address))
    return new Response(Uint8Array.from(bytes), { headers: { 'content-type': 'image/png' } })
  })
  return { asked, restore: () => fetch.mockRestore() }
}
