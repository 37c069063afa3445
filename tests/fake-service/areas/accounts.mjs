// The fake service's streaming-account endpoints (see index.mjs for the shape of an area).
//
// A stored list of accounts (14 of mixed status by default), served in pages. Activation codes
// beginning with the valid prefix ("VL" by default) each add one account; any other code fails the
// whole request with code 400 and a Chinese message. One-key enable and disable and the batch change
// rewrite the stored statuses (an expired account, status 0, never changes).
//
// Control endpoint /__control/area/accounts:
//   GET                      {accounts, usedCodes, validPrefix, requireSignIn}
//   POST {count?: n}         a fresh default list of n accounts
//   POST {accounts?: [...]}  the stored list as given (raw service records)
//   POST {validPrefix?: "VL", requireSignIn?: true}
//   POST {forToken?: {"<token>": [...]}}  the account list of one signed-in member (raw service
//                                         records); members without one of their own see the stored list
// Without a token the service issued, the endpoints answer {code: 401} unless requireSignIn is false.

const DEFAULT_COUNT = 14
const DEFAULT_PREFIX = 'VL'
const MAX_PAGE_SIZE = 50
const MAX_CODES = 50
const MAX_CODE_LENGTH = 64
const MAX_IDS = 500
const STATUS_TEXTS = { 0: '失效', 1: '启用', 2: '停用' }
// Mixed statuses: valid, disabled and expired accounts, some carrying a status text.
const STATUS_CYCLE = [1, 1, 2, 0, 1, 2, 1]
const BASE_TIME = 1717000000

function pad(value, length) {
  return String(value).padStart(length, '0')
}

function makeAccount(index) {
  const id = 1001 + index
  const status = STATUS_CYCLE[index % STATUS_CYCLE.length]
  return {
    id,
    account_name: index % 3 === 0 ? `推流号${index + 1}` : '',
    account_phone: `1380013${pad(index + 1, 4)}`,
    package_name: index % 2 === 0 ? '标准推流套餐' : '',
    status,
    with_status_text: index % 4 === 1,
    create_time: BASE_TIME + index * 3600,
    update_time: index % 2 === 0 ? BASE_TIME + index * 7200 : 0,
    activate_time_text: `2024-06-${pad((index % 28) + 1, 2)} 10:${pad(index % 60, 2)}`,
    expire_time: status === 0 ? BASE_TIME : BASE_TIME + 365 * 86400,
    total_earnings_amount: (index * 12.5).toFixed(2),
  }
}

function defaultAccounts(count) {
  return Array.from({ length: count }, (_, index) => makeAccount(index))
}

/** The record as the service sends it. */
function toReply(account) {
  const { with_status_text: withText, ...record } = account
  if (withText && STATUS_TEXTS[record.status] !== undefined) record.status_text = STATUS_TEXTS[record.status]
  return record
}

function positiveInt(value, fallback) {
  const number = Number(value)
  return Number.isInteger(number) && number > 0 ? number : fallback
}

export function createArea(service) {
  const state = { accounts: [], byToken: new Map(), usedCodes: new Set(), validPrefix: DEFAULT_PREFIX, requireSignIn: true, nextId: 0 }

  function reset() {
    state.accounts = defaultAccounts(DEFAULT_COUNT)
    state.byToken = new Map()
    state.usedCodes = new Set()
    state.validPrefix = DEFAULT_PREFIX
    state.requireSignIn = true
    state.nextId = 5001
  }
  reset()

  function setStatus(account, status) {
    if (account.status === 0) return
    account.status = status
    account.update_time = Math.floor(Date.now() / 1000)
  }

  const handlers = {
    'GET /api/streaming/myAccounts': (ctx) => {
      const page = positiveInt(ctx.query.page, 1)
      const limit = Math.min(positiveInt(ctx.query.limit, 10), MAX_PAGE_SIZE)
      const accounts = state.byToken.get(ctx.token) ?? state.accounts
      const list = accounts.slice((page - 1) * limit, page * limit).map(toReply)
      return ctx.ok({ list, total: accounts.length, page, limit })
    },
    'POST /api/streaming/activate': (ctx) => {
      const codes = ctx.json?.activation_codes
      if (!Array.isArray(codes) || codes.length === 0 || codes.length > MAX_CODES) return { code: 400, msg: '请填写激活码' }
      for (const code of codes) {
        if (typeof code !== 'string' || code.length > MAX_CODE_LENGTH || !code.startsWith(state.validPrefix)) {
          return { code: 400, msg: `激活码无效：${String(code).slice(0, MAX_CODE_LENGTH)}` }
        }
        if (state.usedCodes.has(code)) return { code: 400, msg: `激活码已使用：${code}` }
      }
      const created = codes.map((code) => {
        state.usedCodes.add(code)
        const id = state.nextId++
        return {
          id,
          account_name: '',
          account_phone: `1390000${pad(id % 10000, 4)}`,
          package_name: '标准推流套餐',
          status: 1,
          with_status_text: false,
          create_time: Math.floor(Date.now() / 1000),
          update_time: 0,
          activate_time_text: '刚刚',
          expire_time: Math.floor(Date.now() / 1000) + 365 * 86400,
          total_earnings_amount: '0.00',
        }
      })
      state.accounts = [...created, ...state.accounts]
      return ctx.ok({ count: created.length }, '激活成功')
    },
    'POST /api/streaming/batchEnable': (ctx) => {
      for (const account of state.accounts) setStatus(account, 1)
      return ctx.ok(null, '操作成功')
    },
    'POST /api/streaming/batchDisable': (ctx) => {
      for (const account of state.accounts) setStatus(account, 2)
      return ctx.ok(null, '操作成功')
    },
    'POST /api/streaming/batchModify': (ctx) => {
      const { ids, status } = ctx.json ?? {}
      if (!Array.isArray(ids) || ids.length === 0 || ids.length > MAX_IDS) return { code: 400, msg: '请选择推流账号' }
      if (status !== 1 && status !== 2) return { code: 400, msg: '推流状态无效' }
      const wanted = new Set(ids.map(String))
      for (const account of state.accounts) if (wanted.has(String(account.id))) setStatus(account, status)
      return ctx.ok(null, '修改成功')
    },
  }

  return {
    name: 'accounts',
    reset,
    control(input, method) {
      if (method === 'POST') {
        if (input.count !== undefined) {
          const count = Number(input.count)
          if (!Number.isInteger(count) || count < 0 || count > 1000) throw new Error('count must be 0..1000')
          state.accounts = defaultAccounts(count)
        }
        if (input.accounts !== undefined) {
          if (!Array.isArray(input.accounts)) throw new Error('accounts must be a list')
          state.accounts = input.accounts.map((account) => ({ ...account }))
        }
        if (input.forToken !== undefined) {
          if (typeof input.forToken !== 'object' || input.forToken === null) throw new Error('forToken must map tokens to lists')
          for (const [token, accounts] of Object.entries(input.forToken)) {
            if (!Array.isArray(accounts)) throw new Error('forToken must map tokens to lists')
            state.byToken.set(token, accounts.map((account) => ({ ...account })))
          }
        }
        if (typeof input.validPrefix === 'string') state.validPrefix = input.validPrefix
        if (typeof input.requireSignIn === 'boolean') state.requireSignIn = input.requireSignIn
      }
      return {
        accounts: state.accounts.map(toReply),
        usedCodes: [...state.usedCodes],
        validPrefix: state.validPrefix,
        requireSignIn: state.requireSignIn,
      }
    },
    handle(ctx) {
      const handler = handlers[`${ctx.req.method} ${ctx.path}`]
      if (!handler) return false
      if (state.requireSignIn && !service.isIssuedToken(ctx.token)) {
        ctx.send(200, { code: 401, msg: '请先登录' })
        return true
      }
      const reply = handler(ctx)
      ctx.send(200, reply)
      return true
    },
  }
}
