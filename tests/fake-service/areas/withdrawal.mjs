// The fake service's withdrawal endpoints (see index.mjs for the shape of an area):
//   POST /api/wallet/withdraw   takes a request while the balance covers it; a refused one is
//                               answered with a Chinese message (code 400); with the reply
//                               "drop" the request is taken and the connection closed unanswered;
//                               with "late" the service holds it for applyAfterMs, then takes it
//                               and only then answers (after the client gave up, when that is
//                               longer than its time-out); with "unavailable" it answers 503 in
//                               its envelope at once and takes the request applyAfterMs later
//   POST /api/upload/image      takes one picture (multipart field "file", at most 6 MB) and
//                               answers in the chosen reply form; the picture is then served
//                               under /uploads/<name>
//   GET  /api/wallet/overview   the balance and the latest requests, newest first (query limit);
//                               its Date header is readable by the page, as the service's clock
// A request's create_time_text is the service's wall clock in China Standard Time (UTC+8).
// Control (POST /__control/area/withdrawal), every key optional:
//   {"balance": n, "uploadReply": "url"|"path"|"code-text",
//    "withdrawReply": "accept"|"reject"|"drop"|"late"|"unavailable", "applyAfterMs": n,
//    "rejectMessage": "...", "records": [...], "releaseHeld": n,
//    "listRequest": {"amount": n, "pay_type": "...", "real_name": "...", "createdAgoMs": n}}
//     listRequest: a request made elsewhere (another device) appears in the list now, created
//     createdAgoMs before now; it takes nothing from the balance
//     releaseHeld: the n requests held longest ("late", "unavailable") are applied now
//   {"member": "<phone>", "balance"?: n, "records"?: [...]}   a wallet of that member's own (the
//     member who signed in with that phone); every other member shares the default wallet
// GET on the control endpoint returns the state with every accepted request body.

const MAX_UPLOAD_BYTES = 6 * 1024 * 1024
const DEFAULT_BALANCE = 1280.5
const DEFAULT_REJECT_MESSAGE = '提现申请被拒绝：收款信息有误'
const UPLOAD_REPLIES = ['url', 'path', 'code-text']
const WITHDRAW_REPLIES = ['accept', 'reject', 'drop', 'late', 'unavailable']
const MAX_APPLY_AFTER_MS = 120_000
const PAY_TYPE_TEXTS = { alipay: '支付宝', wechat: '微信' }
const FEE_RATE = 0.006

// A 2 x 2 PNG, served for an upload whose picture could not be read.
const FALLBACK_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
)

/** One request the member made earlier and the service refused. */
function seededRecords() {
  return [
    {
      id: 9001,
      amount: 200,
      fee: 1.2,
      actual_amount: 198.8,
      pay_type: 'alipay',
      pay_type_text: '支付宝',
      real_name: '张三',
      pay_account: 'zhangsan@example.com',
      pay_qrcode: '',
      status: 2,
      status_text: '已拒绝',
      pay_status: 0,
      pay_status_text: '未打款',
      reject_reason: '收款账号与实名信息不一致',
      create_time_text: '2024-06-01 10:00:00',
    },
  ]
}

function round2(value) {
  return Math.round(value * 100) / 100
}

const SERVICE_UTC_OFFSET_MS = 8 * 60 * 60 * 1000

/** The service's wall clock in China Standard Time, whatever zone this machine is in. */
function timeText(ms = Date.now()) {
  const date = new Date(ms + SERVICE_UTC_OFFSET_MS)
  const pad = (n) => String(n).padStart(2, '0')
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())}`
}

/** The "file" part of a multipart body: {type, bytes}, or null. */
function filePart(contentType, raw) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '')
  if (!match) return null
  const boundary = Buffer.from(`--${match[1] ?? match[2]}`)
  let start = raw.indexOf(boundary)
  while (start >= 0) {
    const next = raw.indexOf(boundary, start + boundary.length)
    if (next < 0) break
    const part = raw.subarray(start + boundary.length, next)
    const headerEnd = part.indexOf('\r\n\r\n')
    if (headerEnd >= 0) {
      const headers = part.subarray(0, headerEnd).toString('utf8')
      if (/name="file"/i.test(headers)) {
        const declared = /content-type:\s*([^\r\n]+)/i.exec(headers)?.[1]?.trim() ?? ''
        const type = /^image\/[a-z0-9.+-]+$/i.test(declared) ? declared : 'application/octet-stream'
        // the part ends with CRLF before the next boundary
        return { type, bytes: part.subarray(headerEnd + 4, part.length - 2) }
      }
    }
    start = next
  }
  return null
}

export function createArea(service) {
  const state = {}

  function newRecord(amount, payType, body, createdAtMs = Date.now()) {
    const fee = round2(Math.max(amount * FEE_RATE, 0.01))
    return {
      id: state.nextId++,
      amount,
      fee,
      actual_amount: round2(amount - fee),
      pay_type: payType,
      pay_type_text: PAY_TYPE_TEXTS[payType] ?? '',
      real_name: String(body.real_name ?? ''),
      pay_account: String(body.pay_account ?? ''),
      pay_qrcode: String(body.pay_qrcode ?? ''),
      status: 0,
      status_text: '待审核',
      pay_status: 0,
      pay_status_text: '待打款',
      reject_reason: '',
      create_time_text: timeText(createdAtMs),
    }
  }

  function reset() {
    state.balance = DEFAULT_BALANCE
    state.records = seededRecords()
    state.nextId = 10001
    state.uploadReply = 'url'
    state.withdrawReply = 'accept'
    state.rejectMessage = DEFAULT_REJECT_MESSAGE
    state.accepted = []
    state.uploads = new Map()
    state.uploadCounter = 0
    state.wallets = new Map()
    state.applyAfterMs = 0
    for (const held of state.heldRequests ?? []) clearTimeout(held.timer)
    state.heldRequests = []
  }
  reset()

  /** Runs `work` after `ms` (or when released earlier) unless the service is reset first. */
  function later(ms, work) {
    const held = { work, timer: setTimeout(() => release(held), ms) }
    state.heldRequests.push(held)
  }

  function release(held) {
    const index = state.heldRequests.indexOf(held)
    if (index < 0) return
    state.heldRequests.splice(index, 1)
    clearTimeout(held.timer)
    held.work()
  }

  /** The wallet of the member a request comes from: their own when set, else the default one. */
  function walletOf(ctx) {
    return state.wallets.get(service.memberOf(ctx.token)) ?? state
  }

  function withdraw(ctx) {
    const wallet = walletOf(ctx)
    const body = ctx.json ?? {}
    const amount = Number(body.amount)
    if (state.withdrawReply === 'reject') return ctx.send(200, { code: 400, msg: state.rejectMessage })
    if (!/^\d+$/.test(String(body.amount ?? '')) || amount <= 0) return ctx.send(200, { code: 400, msg: '提现金额无效' })
    if (amount > wallet.balance) return ctx.send(200, { code: 400, msg: '可提现余额不足' })
    const payType = String(body.pay_type ?? '')
    if (!PAY_TYPE_TEXTS[payType]) return ctx.send(200, { code: 400, msg: '请选择提现方式' })
    const apply = () => {
      wallet.balance = round2(wallet.balance - amount)
      state.accepted.push(body)
      wallet.records.unshift(newRecord(amount, payType, body))
    }
    switch (state.withdrawReply) {
      case 'drop':
        // Taken, but the member's client never hears so: the outcome is unknown to it.
        apply()
        return ctx.req.socket.destroy()
      case 'late':
        return later(state.applyAfterMs, () => {
          apply()
          if (!ctx.res.destroyed && !ctx.res.writableEnded) ctx.send(200, ctx.ok(null, '提现申请已提交'))
        })
      case 'unavailable':
        later(state.applyAfterMs, apply)
        return ctx.send(503, { code: 503, msg: '服务繁忙，请稍后再试' })
      default:
        apply()
        return ctx.send(200, ctx.ok(null, '提现申请已提交'))
    }
  }

  function upload(ctx) {
    if (ctx.raw.length > MAX_UPLOAD_BYTES) return ctx.send(413, { code: 413, message: '文件过大' })
    const part = filePart(ctx.req.headers['content-type'], ctx.raw)
    if (!part || part.bytes.length === 0) return ctx.send(200, { code: 400, message: '未收到图片文件' })
    state.uploadCounter += 1
    const name = `receipt-${state.uploadCounter}.png`
    state.uploads.set(name, part)
    const path = `/uploads/${name}`
    switch (state.uploadReply) {
      case 'path':
        return ctx.send(200, { code: 0, message: 'success', data: { path } })
      case 'code-text':
        return ctx.send(200, { code: '0', data: { url: service.origin() + path } })
      default:
        return ctx.send(200, { code: 0, message: 'success', data: { url: service.origin() + path } })
    }
  }

  function overview(ctx) {
    const limit = Math.max(1, Math.min(50, Number.parseInt(ctx.query.limit ?? '10', 10) || 10))
    const wallet = walletOf(ctx)
    return ctx.send(200, ctx.ok({ balance: wallet.balance, recent_list: wallet.records.slice(0, limit) }), {
      'Access-Control-Expose-Headers': 'Date',
    })
  }

  function servePicture(ctx) {
    const name = ctx.path.slice('/uploads/'.length)
    const stored = state.uploads.get(name)
    if (stored) return ctx.send(200, stored.bytes, { 'Content-Type': stored.type, 'Cache-Control': 'no-store' })
    return ctx.send(200, FALLBACK_PNG, { 'Content-Type': 'image/png' })
  }

  return {
    name: 'withdrawal',
    reset,
    control(input, method) {
      if (method === 'POST' && typeof input.member === 'string' && input.member) {
        const wallet = state.wallets.get(input.member) ?? { balance: DEFAULT_BALANCE, records: [] }
        if (input.balance !== undefined) {
          if (!Number.isFinite(input.balance)) throw new Error('balance must be a number')
          wallet.balance = input.balance
        }
        if (Array.isArray(input.records)) wallet.records = input.records
        state.wallets.set(input.member, wallet)
        return { member: input.member, balance: wallet.balance, records: wallet.records }
      }
      if (method === 'POST') {
        if (input.balance !== undefined) {
          if (!Number.isFinite(input.balance)) throw new Error('balance must be a number')
          state.balance = input.balance
        }
        if (input.uploadReply !== undefined) {
          if (!UPLOAD_REPLIES.includes(input.uploadReply)) throw new Error(`unknown upload reply: ${input.uploadReply}`)
          state.uploadReply = input.uploadReply
        }
        if (input.withdrawReply !== undefined) {
          if (!WITHDRAW_REPLIES.includes(input.withdrawReply)) throw new Error(`unknown withdraw reply: ${input.withdrawReply}`)
          state.withdrawReply = input.withdrawReply
        }
        if (input.applyAfterMs !== undefined) {
          if (!Number.isFinite(input.applyAfterMs) || input.applyAfterMs < 0 || input.applyAfterMs > MAX_APPLY_AFTER_MS) {
            throw new Error(`applyAfterMs must be a number from 0 to ${MAX_APPLY_AFTER_MS}`)
          }
          state.applyAfterMs = input.applyAfterMs
        }
        if (typeof input.rejectMessage === 'string' && input.rejectMessage) state.rejectMessage = input.rejectMessage
        if (Array.isArray(input.records)) state.records = input.records
        if (input.releaseHeld !== undefined) {
          if (!Number.isInteger(input.releaseHeld) || input.releaseHeld < 0) throw new Error('releaseHeld must be a count')
          for (const held of state.heldRequests.slice(0, input.releaseHeld)) release(held)
        }
        if (input.listRequest !== undefined) {
          const { amount, pay_type: payType, createdAgoMs = 0 } = input.listRequest ?? {}
          if (!Number.isFinite(amount) || !PAY_TYPE_TEXTS[payType] || !Number.isFinite(createdAgoMs)) {
            throw new Error('listRequest needs a numeric amount, a known pay_type and a numeric createdAgoMs')
          }
          state.records.unshift(newRecord(amount, payType, input.listRequest, Date.now() - createdAgoMs))
        }
      }
      return {
        balance: state.balance,
        uploadReply: state.uploadReply,
        withdrawReply: state.withdrawReply,
        applyAfterMs: state.applyAfterMs,
        records: state.records,
        accepted: state.accepted,
      }
    },
    handle(ctx) {
      const method = ctx.req.method
      if (method === 'POST' && ctx.path === '/api/wallet/withdraw') return withdraw(ctx), true
      if (method === 'POST' && ctx.path === '/api/upload/image') return upload(ctx), true
      if (method === 'GET' && ctx.path === '/api/wallet/overview') return overview(ctx), true
      if (method === 'GET' && ctx.path.startsWith('/uploads/')) return servePicture(ctx), true
      return false
    },
  }
}
