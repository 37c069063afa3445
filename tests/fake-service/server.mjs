// Fake of the service's REST API for end-to-end tests of the front end.
//
// Plain node:http, no dependencies. Replies use the service's envelope {code, msg, data}.
// Control endpoints (not part of the service):
//   POST /__control/scenario  {"name": "...", "path"?: "/api/...", "delayMs"?: n, "captcha"?: "image"|"json"|"bomb"|"pixels"}
//   POST /__control/reset     back to the defaults, request log emptied
//   GET  /__control/requests  the request log: [{method, path, query, headers, body}]
//   GET|POST /__control/area/<name>  the control endpoint of one feature area (areas/index.mjs)
// Scenarios: success (default), code-401, token-message, unknown-user, http-500-body,
// http-500-empty, non-json, slow. Without "path" a scenario applies to every /api/ path.
//
// The captcha "bomb" is a picture reply of 1 MiB, gzip-encoded, that inflates to 1 GiB; the
// captcha "pixels" is a PNG of some 50 KB that holds 20,000 x 20,000 pixels.
// Every captcha reads FAKE_CAPTCHA_CODE; sign-in with another text fails with "验证码错误" and
// uses up the key. The agent endpoints answer only requests that carry a token the service issued
// (as the raw "Authorization" header); without one they answer the missing-token envelope. Each
// token belongs to the phone that signed in with it: an area may keep data per member.
//
// Run: node server.mjs [--port N]   (or FAKE_SERVICE_PORT=N; 0 picks a free port)
import http from 'node:http'
import { randomBytes } from 'node:crypto'
import { createGzip } from 'node:zlib'
import { pathToFileURL } from 'node:url'
import { AREA_FACTORIES } from './areas/index.mjs'
import { HUGE_SIDE, hugePng } from './areas/pictures.mjs'

// A 4 x 2 PNG; enough for an <img> to load.
const CAPTCHA_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGN4qCoNRwzIHAB7sgkJomg9uQAAAABJRU5ErkJggg==',
  'base64',
)

/** Size of the captcha bomb once inflated. */
const BOMB_INFLATED_BYTES = 1024 * 1024 * 1024
let bombBody = null

/** A gzip body that inflates to BOMB_INFLATED_BYTES of zeros; made once, chunk by chunk. */
function captchaBomb() {
  bombBody ??= new Promise((resolve, reject) => {
    const gzip = createGzip({ level: 9 })
    const parts = []
    gzip.on('data', (part) => parts.push(part))
    gzip.on('end', () => resolve(Buffer.concat(parts)))
    gzip.on('error', reject)
    const zeros = Buffer.alloc(1024 * 1024)
    let left = BOMB_INFLATED_BYTES / zeros.length
    const write = () => {
      while (left > 0) {
        left -= 1
        if (!gzip.write(zeros)) return gzip.once('drain', write)
      }
      gzip.end()
    }
    write()
  })
  return bombBody
}

/** Side in pixels of the "pixels" captcha. */
export const HUGE_CAPTCHA_SIDE = HUGE_SIDE

/** The text of every captcha the fake service issues. */
export const FAKE_CAPTCHA_CODE = 'ab12'

/** The team every signed-in member sees. */
export const FAKE_AGENT_INFO = {
  agent_level: 2,
  agent_level_text: '',
  junior_commission_enabled: 1,
  invite_code: 'INV778',
  subordinate_count: 2,
  streaming_account_count: 5,
  team_total_earnings: '320.50',
  total_commission: '48.00',
  pending_commission: '6.00',
  balance: '12.30',
}

export const FAKE_SUBORDINATES = [
  { id: 501, phone: '13900001111', nickname: '小红', agent_level: 1, agent_level_text: '初级代理', create_time: 1717000000, create_time_text: '2024-05-29 16:26', subordinate_earnings: 88.5, activate_count: 3 },
  { id: 502, phone: '', nickname: '', agent_level: 0, agent_level_text: '', create_time: 0, create_time_text: '', subordinate_earnings: 0, activate_count: 2 },
]

export const SCENARIOS = ['success', 'code-401', 'token-message', 'unknown-user', 'http-500-body', 'http-500-empty', 'non-json', 'slow']

function ok(data, msg = 'success') {
  return { code: 0, msg, data }
}

function sampleData(path, state, request) {
  switch (path) {
    case '/api/system/info':
      return ok({ system_name: '维洛测试工作台', system_intro: '本地测试服务' })
    case '/api/system/settings':
      return ok({
        invite_code: 'SYS001',
        share_link: '',
        grouped: {
          system: { system_notice_enabled: 0, system_notice_title: '', system_notice_content: '', service_center_subtitle: '客服在线' },
          earnings: { withdraw_min_amount: '100', withdraw_fee_rate: '0.006', withdraw_requirement: '' },
        },
        all: {},
      })
    case '/api/home/overview':
      return ok({ today_earnings: 12.5, streaming_status_text: '推流中', account_status_text: '正常' })
    case '/api/auth/login':
    case '/api/auth/register': {
      const body = request.json ?? {}
      if (!body.captcha_key || !state.issuedCaptchaKeys.has(body.captcha_key)) return { code: 400, msg: '验证码已失效' }
      state.issuedCaptchaKeys.delete(body.captcha_key)
      if (String(body.code ?? '').trim().toLowerCase() !== FAKE_CAPTCHA_CODE) return { code: 400, msg: '验证码错误' }
      state.tokenCounter += 1
      const token = `fake-token-${state.tokenCounter}`
      state.issuedTokens.add(token)
      state.tokenPhones.set(token, String(body.phone ?? '').trim())
      return ok(
        {
          token,
          user: { id: 42, nickname: '测试会员', phone: String(body.phone ?? ''), agent_level: 1, invite_code: 'INV778', ...request.userFields },
        },
        '登录成功',
      )
    }
    case '/api/live/list':
    case '/api/earnings/list':
    case '/api/streaming/myAccounts':
    case '/api/wallet/withdrawList':
    case '/api/chat/history':
      return ok({ list: [], total: 0 })
    case '/api/agent/subordinates': {
      if (!state.issuedTokens.has(request.token)) return { code: 401, msg: '请先登录' }
      const page = Number(request.query.page ?? 1) || 1
      const limit = Number(request.query.limit ?? 20) || 20
      const list = page === 1 ? FAKE_SUBORDINATES.slice(0, limit) : []
      return ok({ list, total: FAKE_SUBORDINATES.length, page, limit })
    }
    case '/api/earnings/overview':
    case '/api/wallet/overview':
      return ok({ balance: 0, total_earnings: 0, today_earnings: 0, recent_list: [] })
    case '/api/chat/wsConfig':
      return ok({ ws_url: '' })
    case '/api/agent/info':
      if (!state.issuedTokens.has(request.token)) return { code: 401, msg: '请先登录' }
      return ok({ ...FAKE_AGENT_INFO })
    case '/api/wallet/withdraw':
    case '/api/streaming/activate':
    case '/api/streaming/batchEnable':
    case '/api/streaming/batchDisable':
    case '/api/streaming/batchModify':
    case '/api/chat/send':
      return ok(null)
    case '/api/upload/image':
    case '/api/chat/uploadImage':
      return ok({ url: '/uploads/sample.png' })
    default:
      return null
  }
}

function corsHeaders(req) {
  const headers = {
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'Access-Control-Expose-Headers': 'x-captcha-key, x-captcha-id',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin, Access-Control-Request-Headers',
  }
  if (req.headers.origin) headers['Access-Control-Allow-Origin'] = req.headers.origin
  const asked = req.headers['access-control-request-headers']
  headers['Access-Control-Allow-Headers'] = asked || 'Authorization, Content-Type, X-Requested-With, User-Agent'
  return headers
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolve(Buffer.concat(chunks)))
    req.on('error', () => resolve(Buffer.alloc(0)))
  })
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * Starts the fake service on 127.0.0.1. Resolves with {port, origin, server, close(), setScenario(), requests()}.
 */
export async function startFakeService({ port = 0 } = {}) {
  const state = {
    scenario: { name: 'success', path: null, delayMs: 1500 },
    captchaMode: 'image',
    issuedCaptchaKeys: new Set(),
    issuedTokens: new Set(),
    tokenPhones: new Map(),
    tokenCounter: 0,
    log: [],
  }
  let origin = ''
  const areas = AREA_FACTORIES.map((create) =>
    create({
      isIssuedToken: (token) => state.issuedTokens.has(token),
      memberOf: (token) => state.tokenPhones.get(token) ?? '',
      origin: () => origin,
    }),
  )

  /** Offers a request to the feature areas; true when one answered it. */
  async function handleInAreas(req, res, url, raw) {
    let json
    if ((req.headers['content-type'] ?? '').includes('application/json') && raw.length > 0) {
      try {
        json = JSON.parse(raw.toString('utf8'))
      } catch {
        json = undefined
      }
    }
    const token = String(req.headers.authorization ?? '')
    const ctx = {
      req,
      res,
      url,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      json,
      raw,
      token,
      signedIn: state.issuedTokens.has(token),
      send: (status, body, headers) => send(res, req, status, body, headers),
      ok,
    }
    for (const area of areas) {
      if (await area.handle(ctx)) return true
    }
    return false
  }

  function reset() {
    state.scenario = { name: 'success', path: null, delayMs: 1500 }
    state.captchaMode = 'image'
    state.issuedCaptchaKeys.clear()
    state.issuedTokens.clear()
    state.tokenPhones.clear()
    state.log = []
    for (const area of areas) area.reset()
  }

  function applyScenario(input = {}) {
    if (['image', 'json', 'bomb', 'pixels'].includes(input.captcha)) state.captchaMode = input.captcha
    if (input.name !== undefined) {
      if (!SCENARIOS.includes(input.name)) throw new Error(`unknown scenario: ${input.name}`)
      state.scenario = {
        name: input.name,
        path: typeof input.path === 'string' && input.path ? input.path : null,
        delayMs: Number.isFinite(input.delayMs) ? input.delayMs : 1500,
      }
    }
    return { scenario: state.scenario, captcha: state.captchaMode }
  }

  function send(res, req, status, body, extraHeaders = {}) {
    const headers = { ...corsHeaders(req), ...extraHeaders }
    if (body === undefined || body === null) {
      res.writeHead(status, headers)
      res.end()
      return
    }
    if (Buffer.isBuffer(body) || typeof body === 'string') {
      res.writeHead(status, headers)
      res.end(body)
      return
    }
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...headers })
    res.end(JSON.stringify(body))
  }

  function issueCaptchaKey() {
    const key = `cap-${randomBytes(6).toString('hex')}`
    state.issuedCaptchaKeys.add(key)
    return key
  }

  async function handleApi(req, res, url, raw) {
    const path = url.pathname
    let json
    if ((req.headers['content-type'] ?? '').includes('application/json') && raw.length > 0) {
      try {
        json = JSON.parse(raw.toString('utf8'))
      } catch {
        json = undefined
      }
    }

    const scenario = state.scenario
    const applies = scenario.name !== 'success' && (scenario.path === null || scenario.path === path)
    if (applies) {
      switch (scenario.name) {
        case 'code-401':
          return send(res, req, 200, { code: 401, msg: '未登录' })
        case 'token-message':
          return send(res, req, 200, { code: 500, msg: 'Token 已过期' })
        case 'unknown-user':
          return send(res, req, 200, { code: 400, msg: '用户不存在' })
        case 'http-500-body':
          return send(res, req, 500, { code: 500, msg: '服务器开小差了' })
        case 'http-500-empty':
          return send(res, req, 500, null)
        case 'non-json':
          return send(res, req, 200, '<!doctype html><html><body>502 Bad Gateway</body></html>', {
            'Content-Type': 'text/html; charset=utf-8',
          })
        case 'slow':
          await delay(scenario.delayMs)
          break
        default:
          break
      }
    }

    if (path === '/api/auth/captchaImage') {
      const key = issueCaptchaKey()
      if (state.captchaMode === 'json') {
        return send(res, req, 200, ok({ captcha_key: key, img: CAPTCHA_PNG.toString('base64') }))
      }
      if (state.captchaMode === 'bomb') {
        const body = await captchaBomb()
        return send(res, req, 200, body, { 'Content-Type': 'image/png', 'Content-Encoding': 'gzip', 'x-captcha-key': key })
      }
      const picture = state.captchaMode === 'pixels' ? hugePng() : CAPTCHA_PNG
      return send(res, req, 200, picture, { 'Content-Type': 'image/png', 'x-captcha-key': key })
    }

    if (await handleInAreas(req, res, url, raw)) return

    const reply = sampleData(path, state, {
      json,
      query: Object.fromEntries(url.searchParams),
      token: String(req.headers.authorization ?? ''),
      userFields: Object.assign({}, ...areas.map((area) => area.userFields?.() ?? {})),
    })
    if (!reply) return send(res, req, 404, { code: 404, msg: '接口不存在' })
    return send(res, req, 200, reply)
  }

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const raw = await readBody(req)

      if (req.method === 'OPTIONS') return send(res, req, 204, null)

      if (url.pathname.startsWith('/__control/')) {
        if (req.method === 'GET' && url.pathname === '/__control/requests') return send(res, req, 200, state.log)
        if (req.method === 'POST' && url.pathname === '/__control/reset') {
          reset()
          return send(res, req, 200, { ok: true })
        }
        if (req.method === 'POST' && url.pathname === '/__control/scenario') {
          try {
            const applied = applyScenario(JSON.parse(raw.toString('utf8') || '{}'))
            // The bomb and the huge picture are made before the answer, so that a test times the page, not the making.
            if (applied.captcha === 'bomb') await captchaBomb()
            if (applied.captcha === 'pixels') hugePng()
            return send(res, req, 200, applied)
          } catch (error) {
            return send(res, req, 400, { error: String(error?.message ?? error) })
          }
        }
        const areaName = url.pathname.startsWith('/__control/area/') ? url.pathname.slice('/__control/area/'.length) : null
        const area = areas.find((candidate) => candidate.name === areaName)
        if (area && (req.method === 'GET' || req.method === 'POST')) {
          try {
            const input = req.method === 'POST' ? JSON.parse(raw.toString('utf8') || '{}') : Object.fromEntries(url.searchParams)
            return send(res, req, 200, (await area.control(input, req.method)) ?? {})
          } catch (error) {
            return send(res, req, 400, { error: String(error?.message ?? error) })
          }
        }
        return send(res, req, 404, { error: 'unknown control endpoint' })
      }

      const text = raw.toString('utf8')
      state.log.push({
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...req.headers },
        body: text === '' ? null : text,
      })
      if (url.pathname.startsWith('/api/')) return await handleApi(req, res, url, raw)
      if (await handleInAreas(req, res, url, raw)) return
      return send(res, req, 404, { code: 404, msg: '接口不存在' })
    } catch (error) {
      if (!res.headersSent) send(res, req, 500, { code: 500, msg: 'fake service failure' })
      else res.end()
      console.error('[FakeService] handler failed:', error?.message ?? error)
    }
  })

  server.on('upgrade', (req, socket, head) => {
    if (!areas.some((area) => area.upgrade?.(req, socket, head))) socket.destroy()
  })

  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  const address = server.address()
  const actualPort = typeof address === 'object' && address ? address.port : port
  origin = `http://127.0.0.1:${actualPort}`

  return {
    port: actualPort,
    origin: `http://127.0.0.1:${actualPort}`,
    server,
    setScenario: applyScenario,
    reset,
    requests: () => state.log.slice(),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.()
        server.close(() => resolve())
      }),
  }
}

function portFromArgs(argv) {
  const index = argv.indexOf('--port')
  if (index >= 0 && argv[index + 1] !== undefined) return Number(argv[index + 1])
  const inline = argv.find((arg) => arg.startsWith('--port='))
  if (inline) return Number(inline.slice('--port='.length))
  if (process.env.FAKE_SERVICE_PORT) return Number(process.env.FAKE_SERVICE_PORT)
  return 0
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const requested = portFromArgs(process.argv.slice(2))
  const service = await startFakeService({ port: Number.isInteger(requested) && requested >= 0 ? requested : 0 })
  console.log(`[FakeService] listening on ${service.origin}`)
  console.log(`PORT=${service.port}`)
  const stop = () => service.close().then(() => process.exit(0))
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}
