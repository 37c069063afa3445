// Pictures for tests of the page's picture check: small files that hold 20,000 x 20,000 pixels,
// an animated PNG of 30 frames of 4096 x 4096, ordinary pictures of 8 MiB, and one ordinary small
// picture. Any test or area puts their addresses (picturePath) into what the service answers: a
// chat message or sender avatar, a receipt, the user's avatar.
//   GET /pictures/<name>      one of PICTURES (see there), with the service's CORS headers
//   GET /pictures/large-<n>.png   a valid PNG of 4096 x 4096 pixels in a file of just under 8 MiB
//   GET /pictures/noise-<n>.png   a valid PNG of 1440 x 1440 pixels of random colours, just under 8 MiB
//   GET /pictures/small-<n>.png   the small PNG of 4 x 4 pixels
//                             (n: any number, so that each address is new; its name is in the file)
// Control (POST /__control/area/pictures):
//   {"userAvatar": "<address>"}   the avatar of the user object the sign-in answers ("" for none)
// GET on the control endpoint lists the names and the user avatar.
import { randomFillSync } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

/** Side in pixels of the huge pictures. */
export const HUGE_SIDE = 20000

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes) {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

export function pngChunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

function be32(...values) {
  const out = Buffer.alloc(4 * values.length)
  values.forEach((value, index) => out.writeUInt32BE(value, 4 * index))
  return out
}

/** A grey PNG of side x side at one bit a pixel, all black: the rows deflate to almost nothing. */
function blackPngParts(side) {
  const header = Buffer.concat([be32(side, side), Buffer.from([1, 0, 0, 0, 0])]) // bit depth 1, grey, not interlaced
  const rows = Buffer.alloc(side * (1 + Math.ceil(side / 8))) // filter byte 0, then the row
  return { header: pngChunk('IHDR', header), data: deflateSync(rows, { level: 9 }) }
}

/** A mid-grey PNG of width x height at eight bits a pixel: an ordinary picture of a given size. */
export function greyPng(width, height) {
  const rows = Buffer.alloc((width + 1) * height, 0x90)
  for (let y = 0; y < height; y += 1) rows[y * (width + 1)] = 0 // each row's filter byte
  const header = Buffer.concat([be32(width, height), Buffer.from([8, 0, 0, 0, 0])])
  return Buffer.concat([PNG_SIGNATURE, pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(rows)), pngChunk('IEND', Buffer.alloc(0))])
}

const made = new Map()
/** Each picture is made once, on first use. */
const once = (name, make) => () => {
  if (!made.has(name)) made.set(name, make())
  return made.get(name)
}

/** A valid PNG of 20,000 x 20,000 pixels in some 50 KB. */
export const hugePng = once('huge.png', () => {
  const { header, data } = blackPngParts(HUGE_SIDE)
  return Buffer.concat([PNG_SIGNATURE, header, pngChunk('IDAT', data), pngChunk('IEND', Buffer.alloc(0))])
})

/** A valid PNG of 4 x 4 pixels. */
export const smallPng = once('small.png', () => {
  const { header, data } = blackPngParts(4)
  return Buffer.concat([PNG_SIGNATURE, header, pngChunk('IDAT', data), pngChunk('IEND', Buffer.alloc(0))])
})

/**
 * An animated PNG whose canvas is 4 x 4 and whose second frame is 20,000 x 20,000: a check that
 * reads only the first header lets it through.
 */
export const hugeFrameApng = once('huge-frame.png', () => {
  const small = blackPngParts(4)
  const huge = blackPngParts(HUGE_SIDE)
  const control = (sequence, side) => pngChunk('fcTL', Buffer.concat([be32(sequence, side, side, 0, 0), Buffer.from([0, 1, 0, 10, 0, 0])]))
  return Buffer.concat([
    PNG_SIGNATURE,
    small.header,
    pngChunk('acTL', be32(2, 0)),
    control(0, 4),
    pngChunk('IDAT', small.data),
    control(1, HUGE_SIDE),
    pngChunk('fdAT', Buffer.concat([be32(2), huge.data])),
    pngChunk('IEND', Buffer.alloc(0)),
  ])
})

/**
 * An animated PNG of `frames` frames of side x side, all black at one bit a pixel: 4096 x 4096 with
 * 30 frames is some 100 KB that the engine would decode into 64 MiB a frame.
 */
export function animatedBlackPng(side, frames) {
  const { header, data } = blackPngParts(side)
  const control = (sequence) => pngChunk('fcTL', Buffer.concat([be32(sequence, side, side, 0, 0), Buffer.from([0, 1, 0, 10, 0, 0])]))
  const parts = [PNG_SIGNATURE, header, pngChunk('acTL', be32(frames, 0)), control(0), pngChunk('IDAT', data)]
  for (let frame = 1, sequence = 1; frame < frames; frame += 1, sequence += 2) {
    parts.push(control(sequence), pngChunk('fdAT', Buffer.concat([be32(sequence + 1), data])))
  }
  parts.push(pngChunk('IEND', Buffer.alloc(0)))
  return Buffer.concat(parts)
}

export const animatedApng = once('anim-4096x30.png', () => animatedBlackPng(4096, 30))

/** Side of the large pictures, and the rows of random colours at their top (the rest is black). */
export const LARGE_SIDE = 4096
const LARGE_NOISE_ROWS = 480

/**
 * The picture data of the large pictures, made once: 480 rows of random colours (which do not
 * compress), then black.
 */
const largePngParts = once('large', () => {
  const rowBytes = 1 + LARGE_SIDE * 4
  const rows = Buffer.alloc(rowBytes * LARGE_SIDE)
  randomFillSync(rows, 0, rowBytes * LARGE_NOISE_ROWS)
  for (let y = 0; y < LARGE_SIDE; y += 1) rows[y * rowBytes] = 0 // each row's filter byte
  const header = Buffer.concat([be32(LARGE_SIDE, LARGE_SIDE), Buffer.from([8, 6, 0, 0, 0])]) // RGBA
  return Buffer.concat([PNG_SIGNATURE, pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(rows, { level: 1 }))])
})

/** A valid PNG of 4096 x 4096 RGBA pixels in a file of just under 8 MiB, with `name` in a text chunk. */
export function largePng(name) {
  return Buffer.concat([largePngParts(), pngChunk('tEXt', Buffer.from(`Title\0${name}`, 'latin1')), pngChunk('IEND', Buffer.alloc(0))])
}

/** Side of the noise pictures: 1440 x 1440 RGBA pixels of random colours fill just under 8 MiB. */
export const NOISE_SIDE = 1440

/** The picture data of the noise pictures, made once. */
const noisePngParts = once('noise', () => {
  const rowBytes = 1 + NOISE_SIDE * 4
  const rows = randomFillSync(Buffer.alloc(rowBytes * NOISE_SIDE))
  for (let y = 0; y < NOISE_SIDE; y += 1) rows[y * rowBytes] = 0 // each row's filter byte
  const header = Buffer.concat([be32(NOISE_SIDE, NOISE_SIDE), Buffer.from([8, 6, 0, 0, 0])]) // RGBA
  return Buffer.concat([PNG_SIGNATURE, pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(rows, { level: 0 }))])
})

/** A valid PNG of 1440 x 1440 RGBA pixels of random colours, a file of just under 8 MiB, with `name` in a text chunk. */
export function noisePng(name) {
  return Buffer.concat([noisePngParts(), pngChunk('tEXt', Buffer.from(`Title\0${name}`, 'latin1')), pngChunk('IEND', Buffer.alloc(0))])
}

const le16 = (value) => [value & 0xff, value >> 8]

/** A GIF of 49 bytes whose logical screen is 20,000 x 20,000 and whose one frame is 1 x 1. */
export const hugeScreenGif = once('huge-screen.gif', () =>
  Buffer.from([
    ...Buffer.from('GIF89a', 'latin1'), ...le16(HUGE_SIDE), ...le16(HUGE_SIDE), 0x80, 0, 0,
    0, 0, 0, 0xff, 0xff, 0xff, // two colours
    0x21, 0xf9, 4, 0, 0, 0, 0, 0, // graphic control
    0x21, 0xfe, 2, 0x68, 0x69, 0, // comment
    0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, // frame 1 x 1 at 0, 0
    2, 2, 0x44, 0x01, 0, // image data
    0x3b,
  ]),
)

/**
 * A JPEG of 4 KB cut inside its scan whose frame header says 20,000 x 20,000: a decoder sets up
 * the whole frame before it finds the data missing. Made from the page's 37 x 21 test picture.
 */
export const truncatedHugeJpeg = once('huge-cut.jpg', () => {
  const jpeg = readFileSync(new URL('../../../web/tests/unit/fixtures/pictures/37x21-baseline.jpg', import.meta.url))
  const frame = jpeg.indexOf(Buffer.from([0xff, 0xc0]))
  const patched = Buffer.from(jpeg)
  patched.writeUInt16BE(HUGE_SIDE, frame + 5)
  patched.writeUInt16BE(HUGE_SIDE, frame + 7)
  const scan = patched.indexOf(Buffer.from([0xff, 0xda]))
  const scanHeader = patched.subarray(0, scan + 2 + patched.readUInt16BE(scan + 2))
  return Buffer.concat([scanHeader, Buffer.alloc(4096 - scanHeader.length, 0x55)])
})

/** The pictures served under /pictures/, by name. */
export const PICTURES = {
  'small.png': { type: 'image/png', bytes: smallPng },
  'huge.png': { type: 'image/png', bytes: hugePng },
  'huge-frame.png': { type: 'image/png', bytes: hugeFrameApng },
  'huge-screen.gif': { type: 'image/gif', bytes: hugeScreenGif },
  'huge-cut.jpg': { type: 'image/jpeg', bytes: truncatedHugeJpeg },
  'anim-4096x30.png': { type: 'image/png', bytes: animatedApng },
}

const NUMBERED = /^(large|noise|small)-\d{1,9}\.png$/
const NUMBERED_KINDS = { large: largePng, noise: noisePng, small: () => smallPng() }

/** The address of a picture of PICTURES, as a path on the service. */
export const picturePath = (name) => `/pictures/${name}`

export function createArea() {
  let userAvatar = ''
  return {
    name: 'pictures',
    reset() {
      userAvatar = ''
    },
    /** Fields of the user object the sign-in answers. */
    userFields() {
      return userAvatar ? { avatar: userAvatar } : {}
    },
    control(input, method) {
      if (method === 'POST' && input.userAvatar !== undefined) {
        if (typeof input.userAvatar !== 'string') throw new Error('userAvatar must be a text')
        userAvatar = input.userAvatar
      }
      return { pictures: Object.keys(PICTURES).map(picturePath), userAvatar }
    },
    handle(ctx) {
      if (ctx.req.method !== 'GET' || !ctx.path.startsWith('/pictures/')) return false
      const name = ctx.path.slice('/pictures/'.length)
      const numbered = NUMBERED.exec(name)?.[1]
      const picture = numbered ? { type: 'image/png', bytes: () => NUMBERED_KINDS[numbered](name) } : PICTURES[name]
      if (!picture) return ctx.send(404, { code: 404, msg: '图片不存在' }), true
      return ctx.send(200, picture.bytes(), { 'Content-Type': picture.type, 'Cache-Control': 'no-store' }), true
    },
  }
}
