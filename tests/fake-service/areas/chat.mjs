// The fake service's customer-service chat (see index.mjs for the shape of an area).
//
//   GET  /api/chat/history?page&limit   the conversation, oldest first: {list, total}
//   GET  /api/chat/wsConfig             {ws_url, ping_interval}; the address is a path by default
//   POST /api/chat/send                 {content, msg_type}: stored, and pushed to open sockets
//   POST /api/chat/uploadImage          multipart, field "file": {url} of the stored picture
//   GET  /uploads/chat-<n>.<ext>         a picture uploaded before (its own bytes)
//   GET  /chat-bare.html                the page given as `barePage` (a benchmark's bare chat page,
//                                       which then runs on the service's origin and can reload)
//   WS   /ws/chat                       the chat socket (the `ws` package)
//
// Every endpoint wants a token the service issued (raw "Authorization", or the auth frame's
// `token`); without one the HTTP endpoints answer the missing-token envelope and the socket
// answers an error frame and closes.
//
// Socket: {"action":"auth","role":"user","token"} → {"action":"auth_success"};
// {"action":"ping"} → {"action":"pong"}; {"action":"send","content","msg_type"} → the message is
// stored and echoed back as a chat frame in the configured shape.
//
// Control (/__control/area/chat), POST:
//   {wsForm?, pingInterval?, echoShape?, refuseAuth?, closeAfterFrames?, silent?, mute?, history?, uploadReply?}
//     wsForm: "path" (default, "/ws/chat"), "absolute" (ws://host/ws/chat), "http"
//       (http://host/ws/chat), "protocol-relative" (//host/ws/chat), "empty"
//     pingInterval: seconds; null leaves the field out
//     echoShape: "data" (default), "data.message", "message", "flat", "none" (see SHAPES)
//     refuseAuth: every auth frame is answered with an error frame and the socket closes
//     closeAfterFrames: each socket closes after receiving that many frames (0: never)
//     silent: the socket side stops answering: frames go unanswered and new sockets never
//       finish their handshake (held open); turning it off releases the held ones
//     mute: sockets open as usual and then stay silent: every frame is logged, none answered,
//       and a send frame stores nothing (no auth_success, no copy, no pong)
//     history: the entries the history lists; uploadReply: "ok", "code-text" (code "200"), "fail"
//     pictureDelayMs: pictures uploaded before are served this long after they are asked for
//     clock: the create_time (seconds) of every message stored from now on; null for the time now
//     barePage: the HTML served at /chat-bare.html (at most 64 KiB)
//   {action:"push", content?, msg_type?, shape?, session_id?, sender_avatar?}  a support message to every socket
//   {action:"burst", count}               `count` support messages at once (numbered texts)
//   {action:"pictures", pictures:[address]}  one support picture message per address, at once
//   {action:"raw", text}                  a text frame as it stands (not JSON, say)
//   {action:"error", message?}            an error frame, with a text `message` when given
//   {action:"close", code?}               closes every open socket
//   {action:"clearLog"}                   empties the frame log
// GET: {frames, sockets, sends, uploads, settings}; frames are {at, socket, dir, text} with dir
// "in" (page → service), "out" or "event" ("open", "closed <code>", "held (silent)" and the
// service's own closes).
import { createRequire } from 'node:module'

const requireFromWeb = createRequire(new URL('../../../web/package.json', import.meta.url))
const { WebSocketServer, WebSocket } = requireFromWeb('ws')

export const CHAT_SOCKET_PATH = '/ws/chat'
const MAX_FRAME_BYTES = 256 * 1024
const MAX_LOG = 5000
const MAX_HISTORY = 500
const MAX_UPLOAD_BYTES = 8 * 1024 * 1024
const MAX_BURST = 5000

export const DEFAULT_HISTORY = [
  { id: 9001, user_id: 42, sender_type: 2, sender_admin_id: 7, sender_name: '平台客服', sender_avatar: '', content: '您好，这里是平台客服，请问有什么可以帮您？', msg_type: 'text', is_read: 1, create_time: 1717000000 },
  { id: 9002, user_id: 42, sender_type: 1, sender_admin_id: 0, sender_name: '测试会员', sender_avatar: '', content: '我想咨询推流账号的问题', msg_type: 'text', is_read: 1, create_time: 1717000060 },
]

const DEFAULT_SETTINGS = {
  wsForm: 'path',
  pingInterval: 30,
  echoShape: 'data',
  refuseAuth: false,
  closeAfterFrames: 0,
  silent: false,
  mute: false,
  uploadReply: 'ok',
  pictureDelayMs: 0,
  clock: null,
  barePage: '',
}

/** The chat-frame shapes the page accepts, around one message record. */
const SHAPES = {
  data: (message) => ({ action: 'new_message', data: message }),
  'data.message': (message) => ({ type: 'chat.new_message', data: { message } }),
  message: (message) => ({ event: 'message', message }),
  flat: (message) => ({ action: 'message', ...message }),
}

/** The file part of a multipart body: {name, type, bytes}, or null. */
function filePart(req, raw) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(req.headers['content-type'] ?? '')
  if (!match) return null
  const boundary = Buffer.from(`--${match[1] ?? match[2]}`)
  let start = raw.indexOf(boundary)
  while (start >= 0) {
    const next = raw.indexOf(boundary, start + boundary.length)
    if (next < 0) break
    const part = raw.subarray(start + boundary.length + 2, next - 2)
    const split = part.indexOf('\r\n\r\n')
    if (split >= 0) {
      const head = part.subarray(0, split).toString('utf8')
      if (/name="file"/i.test(head)) {
        return {
          name: /filename="([^"]*)"/i.exec(head)?.[1] ?? '',
          type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim() ?? 'application/octet-stream',
          bytes: Buffer.from(part.subarray(split + 4)),
        }
      }
    }
    start = next
  }
  return null
}

export function createArea(service) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES })
  let settings = { ...DEFAULT_SETTINGS }
  let history = DEFAULT_HISTORY.map((entry) => ({ ...entry }))
  let frames = []
  let sends = []
  let uploads = []
  let pictures = new Map()
  let nextMessageId = 10_000
  let nextSocketId = 1
  const sockets = new Set()
  const held = new Set()
  let patchedServer = null

  function log(socket, dir, text) {
    frames.push({ at: Date.now(), socket, dir, text })
    if (frames.length > MAX_LOG) frames.splice(0, frames.length - MAX_LOG)
  }

  function socketAddress() {
    const origin = service.origin()
    const host = origin.replace(/^https?:\/\//, '')
    switch (settings.wsForm) {
      case 'absolute':
        return `ws://${host}${CHAT_SOCKET_PATH}`
      case 'http':
        return `${origin}${CHAT_SOCKET_PATH}`
      case 'protocol-relative':
        return `//${host}${CHAT_SOCKET_PATH}`
      case 'empty':
        return ''
      default:
        return CHAT_SOCKET_PATH
    }
  }

  function storeMessage(fields) {
    nextMessageId += 1
    const entry = {
      id: nextMessageId,
      user_id: 42,
      sender_type: 2,
      sender_admin_id: 7,
      sender_name: '平台客服',
      sender_avatar: '',
      content: '',
      msg_type: 'text',
      is_read: 0,
      create_time: typeof settings.clock === 'number' ? settings.clock : Math.floor(Date.now() / 1000),
      ...fields,
    }
    history.push(entry)
    if (history.length > MAX_HISTORY) history.splice(0, history.length - MAX_HISTORY)
    return entry
  }

  function sendTo(conn, frame) {
    if (conn.ws.readyState !== WebSocket.OPEN) return
    const text = typeof frame === 'string' ? frame : JSON.stringify(frame)
    log(conn.id, 'out', text)
    conn.ws.send(text)
  }

  function broadcast(frame) {
    let count = 0
    for (const conn of sockets) {
      if (!conn.authed) continue
      sendTo(conn, frame)
      count += 1
    }
    return count
  }

  function shaped(entry, shape = settings.echoShape) {
    const make = SHAPES[shape] ?? SHAPES.data
    return make(entry)
  }

  function onFrame(conn, data, isBinary) {
    const text = isBinary ? `<binary ${data.length} bytes>` : data.toString('utf8')
    log(conn.id, 'in', text)
    conn.received += 1
    if (!settings.silent && !settings.mute) answer(conn, text)
    if (settings.closeAfterFrames > 0 && conn.received >= settings.closeAfterFrames && conn.ws.readyState === WebSocket.OPEN) {
      log(conn.id, 'event', 'close (after frames)')
      conn.ws.close(4000, 'closing after frames')
    }
  }

  function answer(conn, text) {
    let frame
    try {
      frame = JSON.parse(text)
    } catch {
      return sendTo(conn, { action: 'error' })
    }
    switch (frame?.action) {
      case 'auth':
        if (settings.refuseAuth || !service.isIssuedToken(String(frame.token ?? ''))) {
          sendTo(conn, { action: 'error' })
          log(conn.id, 'event', 'close (auth refused)')
          conn.ws.close(4001, 'auth refused')
          return
        }
        conn.authed = true
        return sendTo(conn, { action: 'auth_success' })
      case 'ping':
        return sendTo(conn, { action: 'pong' })
      case 'send': {
        if (!conn.authed) return sendTo(conn, { action: 'error' })
        const content = typeof frame.content === 'string' ? frame.content : ''
        const msgType = frame.msg_type === 'image' ? 'image' : 'text'
        const entry = storeMessage({ sender_type: 1, sender_admin_id: 0, sender_name: '测试会员', content, msg_type: msgType })
        if (settings.echoShape !== 'none') sendTo(conn, shaped(entry))
        return
      }
      default:
        return undefined
    }
  }

  /** Ends every socket, held ones too (the fake service's own close waits for none of them). */
  function dropAll() {
    for (const conn of sockets) conn.ws.terminate()
    sockets.clear()
    for (const socket of held) socket.destroy()
    held.clear()
  }

  function patchServerClose(socket) {
    const server = socket.server
    if (!server || server === patchedServer) return
    patchedServer = server
    const close = server.close.bind(server)
    server.close = (...args) => {
      dropAll()
      return close(...args)
    }
  }

  function reset() {
    dropAll()
    settings = { ...DEFAULT_SETTINGS }
    history = DEFAULT_HISTORY.map((entry) => ({ ...entry }))
    frames = []
    sends = []
    uploads = []
    pictures = new Map()
  }

  function configure(input) {
    for (const key of Object.keys(DEFAULT_SETTINGS)) {
      if (input[key] !== undefined) settings[key] = input[key]
    }
    if (Array.isArray(input.history)) history = input.history.slice(0, MAX_HISTORY)
    if (input.silent === false) {
      for (const socket of held) socket.destroy()
      held.clear()
    }
  }

  function control(input, method) {
    if (method === 'GET') {
      return { frames, sockets: sockets.size, held: held.size, sends, uploads, settings }
    }
    switch (input.action) {
      case undefined:
        configure(input)
        return { settings }
      case 'push': {
        const entry = storeMessage({
          content: typeof input.content === 'string' ? input.content : '客服消息',
          msg_type: input.msg_type === 'image' ? 'image' : 'text',
          ...(input.session_id !== undefined ? { session_id: input.session_id } : {}),
          ...(typeof input.sender_avatar === 'string' ? { sender_avatar: input.sender_avatar } : {}),
        })
        return { sent: broadcast(shaped(entry, input.shape)), id: entry.id }
      }
      case 'burst': {
        const count = Math.min(Math.max(0, Number(input.count) || 0), MAX_BURST)
        let sent = 0
        for (let i = 1; i <= count; i += 1) sent += broadcast(shaped(storeMessage({ content: `客服消息 ${i}/${count}` }), input.shape))
        return { sent }
      }
      case 'pictures': {
        const addresses = Array.isArray(input.pictures) ? input.pictures.slice(0, MAX_BURST) : []
        let sent = 0
        for (const address of addresses) sent += broadcast(shaped(storeMessage({ content: String(address), msg_type: 'image' }), input.shape))
        return { sent }
      }
      case 'raw':
        return { sent: broadcast(String(input.text ?? '')) }
      case 'error':
        return { sent: broadcast(typeof input.message === 'string' ? { action: 'error', message: input.message } : { action: 'error' }) }
      case 'close': {
        const count = sockets.size
        for (const conn of sockets) {
          log(conn.id, 'event', 'close (control)')
          conn.ws.close(Number(input.code) || 4002, 'closed by control')
        }
        return { closed: count }
      }
      case 'clearLog':
        frames = []
        sends = []
        uploads = []
        return {}
      default:
        throw new Error(`unknown chat action: ${input.action}`)
    }
  }

  function handle(ctx) {
    const { path, req } = ctx
    if (req.method === 'GET' && path === '/chat-bare.html') {
      const page = String(settings.barePage ?? '').slice(0, 64 * 1024)
      ctx.send(page ? 200 : 404, page || null, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' })
      return true
    }
    if (req.method === 'GET' && path.startsWith('/uploads/chat-')) {
      const picture = pictures.get(path)
      if (!picture) return false
      const delay = Math.min(Math.max(Number(settings.pictureDelayMs) || 0, 0), 30_000)
      if (delay > 0) setTimeout(() => ctx.send(200, picture.bytes, { 'Content-Type': picture.type }), delay)
      else ctx.send(200, picture.bytes, { 'Content-Type': picture.type })
      return true
    }
    if (!path.startsWith('/api/chat/')) return false
    if (!ctx.signedIn) {
      ctx.send(200, { code: 401, msg: '请先登录' })
      return true
    }
    switch (`${req.method} ${path}`) {
      case 'GET /api/chat/history': {
        const limit = Math.min(Math.max(Number(ctx.query.limit) || 30, 1), 100)
        const page = Math.max(Number(ctx.query.page) || 1, 1)
        const end = history.length - (page - 1) * limit
        const list = end > 0 ? history.slice(Math.max(0, end - limit), end) : []
        ctx.send(200, ctx.ok({ list, total: history.length, page, limit }))
        return true
      }
      case 'GET /api/chat/wsConfig': {
        const data = { ws_url: socketAddress() }
        if (settings.pingInterval !== null) data.ping_interval = settings.pingInterval
        ctx.send(200, ctx.ok(data))
        return true
      }
      case 'POST /api/chat/send': {
        const body = ctx.json ?? {}
        const content = typeof body.content === 'string' ? body.content : ''
        const msgType = body.msg_type === 'image' ? 'image' : 'text'
        sends.push({ at: Date.now(), content, msg_type: msgType })
        const entry = storeMessage({ sender_type: 1, sender_admin_id: 0, sender_name: '测试会员', content, msg_type: msgType })
        if (!settings.silent && settings.echoShape !== 'none') broadcast(shaped(entry))
        ctx.send(200, ctx.ok(null))
        return true
      }
      case 'POST /api/chat/uploadImage': {
        const part = ctx.raw.length <= MAX_UPLOAD_BYTES ? filePart(req, ctx.raw) : null
        if (!part) {
          ctx.send(200, { code: 400, message: '未收到图片' })
          return true
        }
        const ext = (/^image\/(png|jpeg|gif|webp)$/.exec(part.type)?.[1] ?? 'bin').replace('jpeg', 'jpg')
        const url = `/uploads/chat-${uploads.length + 1}.${ext}`
        pictures.set(url, { bytes: part.bytes, type: part.type })
        uploads.push({ at: Date.now(), name: part.name, type: part.type, size: part.bytes.length, url })
        if (settings.uploadReply === 'fail') ctx.send(200, { code: 500, message: '图片保存失败' })
        else if (settings.uploadReply === 'code-text') ctx.send(200, { code: '200', message: 'ok', data: { url } })
        else ctx.send(200, { code: 0, message: 'ok', data: { url } })
        return true
      }
      default:
        return false
    }
  }

  function upgrade(req, socket, head) {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    if (path !== CHAT_SOCKET_PATH) return false
    patchServerClose(socket)
    if (settings.silent) {
      // The handshake is never answered: the page's socket stays "connecting".
      held.add(socket)
      socket.on('close', () => held.delete(socket))
      socket.on('error', () => held.delete(socket))
      log(0, 'event', 'held (silent)')
      return true
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = { id: nextSocketId++, ws, authed: false, received: 0 }
      sockets.add(conn)
      log(conn.id, 'event', 'open')
      ws.on('message', (data, isBinary) => onFrame(conn, data, isBinary))
      ws.on('close', (code) => {
        sockets.delete(conn)
        log(conn.id, 'event', `closed ${code}`)
      })
      ws.on('error', () => sockets.delete(conn))
    })
    return true
  }

  return { name: 'chat', reset, control, handle, upgrade }
}
