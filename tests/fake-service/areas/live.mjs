// The fake service's live list and the streams its rooms point at (see index.mjs for the shape
// of an area).
//
//   GET /api/live/list?page&limit&keyword   one page of rooms: {list, total}
//   GET /live/stream/<room>.flv             endless HTTP-FLV (H.264 + AAC), paced in real time
//   GET /live/silent/<room>.flv             answers 200 and then never sends a byte
//   GET /live/broken/<room>.flv             plays for BROKEN_AFTER_MS, then drops the connection
//   GET /live/clip.mp4                      a short MP4 clip (byte ranges supported)
//
// The media are made on first use with Debian's ffmpeg from its built-in test sources (nothing
// binary is kept in the repository) and removed when the process ends.
//
// Control (/__control/area/live):
//   POST {total?, kinds?, failPages?}  total: the `total` reported and the number of rooms
//        served (null: no `total` field, one page of rooms); kinds: the kinds of the rooms in
//        order, repeated ("flv", "mp4", "none", "silent", "broken"); failPages: pages answered
//        with a failure envelope
//   GET  the settings, every list request seen and every stream connection
//        ({path, openedAt, closedAt, bytes}); POST {clearLog: true} empties the two logs
import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

export const ROOM_KINDS = ['flv', 'mp4', 'none', 'silent', 'broken']
const DEFAULTS = { total: 12, kinds: ['flv', 'flv', 'mp4', 'flv', 'none', 'flv', 'silent', 'flv', 'broken', 'flv'], failPages: [] }
const MAX_ROOMS = 1000
const MAX_PAGE_SIZE = 100
/** How far ahead of real time the stream runs, so a player starts without waiting. */
const LEAD_MS = 1000
const TICK_MS = 20
export const BROKEN_AFTER_MS = 3000

// ---- media made at test time ----

let mediaDir = null
let mediaPromise = null

function removeMedia() {
  if (mediaDir) rmSync(mediaDir, { recursive: true, force: true })
  mediaDir = null
}

async function makeMedia() {
  mediaDir = mkdtempSync(path.join(tmpdir(), 'vl-live-media-'))
  process.once('exit', removeMedia)
  const sources = ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100']
  const codecs = ['-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-b:a', '64k', '-ac', '2']
  const flv = path.join(mediaDir, 'loop.flv')
  const mp4 = path.join(mediaDir, 'clip.mp4')
  const base = ['-hide_banner', '-loglevel', 'error', '-y', ...sources, '-t', '2', ...codecs, '-shortest']
  await run('ffmpeg', [...base, '-f', 'flv', flv])
  await run('ffmpeg', [...base, '-movflags', '+faststart', mp4])
  return { flv: parseFlv(readFileSync(flv)), mp4: readFileSync(mp4) }
}

function media() {
  mediaPromise ??= makeMedia().catch((error) => {
    mediaPromise = null
    throw error
  })
  return mediaPromise
}

/** Splits an FLV file into its header, the set-up tags (metadata, codec headers) and the media tags. */
export function parseFlv(bytes) {
  if (bytes.length < 13 || bytes.toString('latin1', 0, 3) !== 'FLV') throw new Error('not an FLV file')
  const headerSize = bytes.readUInt32BE(5)
  const header = bytes.subarray(0, headerSize + 4)
  const setup = []
  const frames = []
  let offset = headerSize + 4
  const lastTimestamp = { 8: 0, 9: 0 }
  while (offset + 11 <= bytes.length) {
    const type = bytes[offset]
    const size = bytes.readUIntBE(offset + 1, 3)
    const end = offset + 11 + size + 4
    if (end > bytes.length) break
    const timestamp = bytes.readUIntBE(offset + 4, 3) | (bytes[offset + 7] << 24)
    const tag = bytes.subarray(offset, end)
    const body = bytes.subarray(offset + 11, offset + 11 + size)
    const isSetup = type === 18 || (type === 9 && (body[0] & 0x0f) === 7 && body[1] === 0) || (type === 8 && body[0] >> 4 === 10 && body[1] === 0)
    if (isSetup) setup.push(tag)
    else frames.push({ timestamp, tag })
    if (type in lastTimestamp) lastTimestamp[type] = Math.max(lastTimestamp[type], timestamp)
    offset = end
  }
  // One loop lasts until the later track's last frame ends (a video frame lasts 40 ms at 25
  // frames a second, an AAC frame of 1024 samples about 23 ms at 44.1 kHz).
  return { header, setup, frames, loopMs: Math.max(lastTimestamp[9] + 40, lastTimestamp[8] + 24) }
}

function withTimestamp(tag, timestamp) {
  const copy = Buffer.from(tag)
  copy.writeUIntBE(timestamp & 0xffffff, 4, 3)
  copy[7] = (timestamp >>> 24) & 0xff
  return copy
}

/**
 * Sends the loop again and again with rising timestamps, paced to real time (LEAD_MS ahead),
 * until the client goes away or `stopAfterMs` of stream time has been sent.
 */
function streamFlv(res, flv, { stopAfterMs = Infinity, onBytes }) {
  const write = (chunk) => {
    onBytes(chunk.length)
    return res.write(chunk)
  }
  write(flv.header)
  for (const tag of flv.setup) write(tag)
  const started = Date.now()
  let loop = 0
  let index = 0
  let waitingForDrain = false
  const tick = () => {
    if (res.destroyed || waitingForDrain) return
    const due = Date.now() - started + LEAD_MS
    for (;;) {
      const frame = flv.frames[index]
      const timestamp = frame.timestamp + loop * flv.loopMs
      if (timestamp > stopAfterMs) {
        clearInterval(timer)
        res.destroy()
        return
      }
      if (timestamp > due) return
      index += 1
      if (index === flv.frames.length) {
        index = 0
        loop += 1
      }
      if (!write(withTimestamp(frame.tag, timestamp))) {
        waitingForDrain = true
        res.once('drain', () => {
          waitingForDrain = false
        })
        return
      }
    }
  }
  const timer = setInterval(tick, TICK_MS)
  res.on('close', () => clearInterval(timer))
  tick()
}

function sendMp4(ctx, bytes) {
  const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Access-Control-Allow-Origin': '*' }
  const range = /^bytes=(\d*)-(\d*)$/.exec(String(ctx.req.headers.range ?? ''))
  if (!range || (range[1] === '' && range[2] === '')) {
    ctx.res.writeHead(200, { ...headers, 'Content-Length': bytes.length })
    ctx.res.end(bytes)
    return
  }
  let start = range[1] === '' ? bytes.length - Number(range[2]) : Number(range[1])
  let end = range[1] === '' || range[2] === '' ? bytes.length - 1 : Math.min(Number(range[2]), bytes.length - 1)
  start = Math.max(0, start)
  if (start > end || start >= bytes.length) {
    ctx.res.writeHead(416, { ...headers, 'Content-Range': `bytes */${bytes.length}` })
    ctx.res.end()
    return
  }
  ctx.res.writeHead(206, { ...headers, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${bytes.length}` })
  ctx.res.end(bytes.subarray(start, end + 1))
}

// ---- the area ----

export function createArea(service) {
  let settings = structuredClone(DEFAULTS)
  let listRequests = []
  let connections = []

  function room(index) {
    const kind = settings.kinds[index % settings.kinds.length]
    const number = index + 1
    const base = service.origin()
    const record = { id: number, title: `测试直播间 ${number}`, hostNickname: `主播${number}`, kind }
    switch (kind) {
      case 'flv':
        return { ...record, flv_url: `${base}/live/stream/room-${number}.flv` }
      case 'mp4':
        return { ...record, flv_url: '  ', play_url: `${base}/live/clip.mp4?room=${number}` }
      case 'silent':
        return { ...record, flv_url: `${base}/live/silent/room-${number}.flv` }
      case 'broken':
        return { ...record, flv_url: `${base}/live/broken/room-${number}.flv` }
      default:
        return { ...record, flv_url: '' }
    }
  }

  function listPage(ctx) {
    const page = Math.max(1, Math.floor(Number(ctx.query.page ?? 1)) || 1)
    const limit = Math.min(MAX_PAGE_SIZE, Math.max(1, Math.floor(Number(ctx.query.limit ?? 10)) || 10))
    listRequests.push({ page, limit, keyword: ctx.query.keyword ?? null, at: Date.now() })
    if (settings.failPages.includes(page)) return ctx.send(200, { code: 500, msg: '直播列表暂不可用' })
    const count = settings.total === null ? limit : Math.min(settings.total, MAX_ROOMS)
    const list = []
    for (let index = (page - 1) * limit; index < Math.min(count, page * limit); index += 1) list.push(room(index))
    const data = settings.total === null ? { list } : { list, total: settings.total }
    return ctx.send(200, ctx.ok(data))
  }

  async function stream(ctx, kind) {
    const entry = { path: ctx.path, openedAt: Date.now(), closedAt: null, bytes: 0 }
    connections.push(entry)
    ctx.res.on('close', () => {
      entry.closedAt = Date.now()
    })
    const headers = {
      'Content-Type': kind === 'mp4' ? 'video/mp4' : 'video/x-flv',
      'Cache-Control': 'no-store',
      'Access-Control-Allow-Origin': ctx.req.headers.origin || '*',
    }
    if (kind === 'silent') {
      ctx.res.writeHead(200, headers)
      ctx.res.flushHeaders()
      return
    }
    const made = await media()
    if (kind === 'mp4') {
      entry.bytes = made.mp4.length
      sendMp4(ctx, made.mp4)
      return
    }
    ctx.res.writeHead(200, headers)
    streamFlv(ctx.res, made.flv, {
      stopAfterMs: kind === 'broken' ? BROKEN_AFTER_MS : Infinity,
      onBytes: (count) => {
        entry.bytes += count
      },
    })
  }

  return {
    name: 'live',
    reset() {
      settings = structuredClone(DEFAULTS)
      listRequests = []
      connections = []
    },
    control(input, method) {
      if (method === 'POST') {
        if (input.clearLog) {
          listRequests = []
          connections = []
        }
        if (input.total !== undefined) {
          if (input.total !== null && !(Number.isInteger(input.total) && input.total >= 0)) throw new Error('total: a whole number or null')
          settings.total = input.total
        }
        if (input.kinds !== undefined) {
          if (!Array.isArray(input.kinds) || input.kinds.length === 0 || !input.kinds.every((kind) => ROOM_KINDS.includes(kind))) {
            throw new Error(`kinds: a list of ${ROOM_KINDS.join(', ')}`)
          }
          settings.kinds = [...input.kinds]
        }
        if (input.failPages !== undefined) settings.failPages = Array.isArray(input.failPages) ? input.failPages.map(Number) : []
      }
      const open = connections.filter((entry) => entry.closedAt === null).length
      return { ...settings, listRequests, connections, open }
    },
    handle(ctx) {
      if (ctx.path === '/api/live/list') {
        listPage(ctx)
        return true
      }
      if (ctx.req.method !== 'GET') return false
      if (ctx.path === '/live/clip.mp4') return stream(ctx, 'mp4').then(() => true)
      const match = /^\/live\/(stream|silent|broken)\/[\w-]+\.flv$/.exec(ctx.path)
      if (!match) return false
      const kind = match[1] === 'stream' ? 'flv' : match[1]
      return stream(ctx, kind).then(() => true)
    },
  }
}
