// The fake service's earnings endpoints and the withdrawal list (see index.mjs for the shape of an area).
//
// GET /api/earnings/overview    the summary in one of three key styles (see overviewStyle)
// GET /api/earnings/list        stored earnings lines filtered by category, phone (part of the
//                               account), start_date and end_date (inclusive, by day), paged
// GET /api/wallet/withdrawList  stored withdrawal requests filtered by pay_type, status, pay_status
//                               and the dates, paged; an empty parameter means no filter
//
// Control endpoint /__control/area/earnings:
//   GET                                     the current settings and counts
//   POST {overviewStyle?: "snake"|"camel"|"script"}
//        snake: today_earnings …; camel: todayTotalEarnings … with totalScriptEarnings;
//        script: snake case with today_live_earnings null and todayScriptEarnings 12.5
//   POST {earningsCount?: n, withdrawalCount?: n}   fresh default lists of that many records
//   POST {earnings?: [...], withdrawals?: [...]}   the stored lists as given (raw service records)
//   POST {omitLimit?: true}                 list replies leave out `limit`
//   POST {requireSignIn?: true}             answer {code: 401} without a token the service issued
//   POST {member: "<phone>", earnings?: [...], withdrawals?: [...]}
//        lists of that member's own (the member who signed in with that phone; a list not given
//        is empty); every other member shares the default lists
// Defaults: snake, 30 earnings lines, 20 requests, limit sent, no sign-in needed.

const DEFAULT_EARNINGS = 30
const DEFAULT_WITHDRAWALS = 20
const MAX_RECORDS = 1000
const MAX_PAGE_SIZE = 50
const RECENT_COUNT = 12
const ACCOUNTS = [
  { phone: '13800138001', name: '旗舰店直播间' },
  { phone: '8613900139002', name: '' },
  { phone: '13700137003', name: '新品推流号' },
  { phone: '直播小号A', name: '' },
]

function pad(value, length = 2) {
  return String(value).padStart(length, '0')
}

/** Three lines a day from 30 June 2024 backwards, newest first. */
function earningsDate(index) {
  return `2024-06-${pad(30 - (Math.floor(index / 3) % 30))}`
}

function makeEarning(index) {
  const direct = index % 3 === 0
  const account = ACCOUNTS[index % ACCOUNTS.length]
  const record = {
    id: 9001 + index,
    category: direct ? 'direct' : 'live',
    amount: (index * 7.25 + 1.5).toFixed(2),
    create_time_text: `${earningsDate(index)} ${pad(8 + (index % 12))}:${pad((index * 7) % 60)}`,
    streaming_account_phone: account.phone,
    source: direct ? `直推会员${index + 1}` : account.name,
    streaming_account_name: account.name,
  }
  // Some lines carry the service's label, others leave it to the client.
  if (index % 4 === 1) record.category_text = direct ? '直推收益' : '推流收益'
  if (index % 5 === 2) record.streaming_account_display = account.phone
  return record
}

const PAY_TYPES = ['alipay', 'wechat']
const STATUS_CYCLE = [0, 1, 2, 1, 1]
const PAY_CYCLE = [0, 1, 2]

function makeWithdrawal(index) {
  const payType = PAY_TYPES[index % 2]
  const status = STATUS_CYCLE[index % STATUS_CYCLE.length]
  const payStatus = status === 1 ? PAY_CYCLE[index % PAY_CYCLE.length] : 0
  const amount = 100 + index * 10
  const record = {
    id: 7001 + index,
    amount: amount.toFixed(2),
    fee: (amount * 0.006).toFixed(2),
    actual_amount: (amount - amount * 0.006).toFixed(2),
    pay_type: payType,
    real_name: `提现人${index + 1}`,
    pay_account: payType === 'alipay' ? `alipay${pad(index + 1, 3)}@example.com` : '',
    pay_qrcode: payType === 'wechat' ? `/uploads/qrcode-${index + 1}.png` : '',
    status,
    pay_status: payStatus,
    reject_reason: status === 2 && index % 2 === 0 ? '收款信息有误' : '',
    create_time_text: `2024-07-${pad(28 - (index % 28))} 1${index % 10}:30`,
  }
  if (payType === 'alipay') record.pay_account_display = `ali***${pad(index + 1, 3)}@example.com`
  // Half the requests carry the service's texts, the others leave the labels to the client.
  if (index % 2 === 1) {
    record.pay_type_text = payType === 'alipay' ? '支付宝' : '微信'
    record.status_text = { 0: '待审批', 1: '已通过', 2: '已拒绝' }[status]
    record.pay_status_text = { 0: '待打款', 1: '已打款', 2: '打款失败' }[payStatus]
  }
  return record
}

const makeList = (count, make) => Array.from({ length: count }, (_, index) => make(index))

function positiveInt(value, fallback) {
  const number = Number(value)
  return Number.isInteger(number) && number > 0 ? number : fallback
}

function countOf(value, name) {
  const count = Number(value)
  if (!Number.isInteger(count) || count < 0 || count > MAX_RECORDS) throw new Error(`${name} must be 0..${MAX_RECORDS}`)
  return count
}

/** The day part ("2024-06-30") of a time text. */
const dayOf = (text) => String(text ?? '').slice(0, 10)

function inDateRange(text, start, end) {
  const day = dayOf(text)
  if (start && day < start) return false
  if (end && day > end) return false
  return true
}

function overviewReply(style, earnings) {
  const sum = (list) => Number(list.reduce((total, record) => total + Number(record.amount), 0).toFixed(2))
  const today = earnings.filter((record) => dayOf(record.create_time_text) === earningsDate(0))
  const figures = {
    today: sum(today),
    todayDirect: sum(today.filter((record) => record.category === 'direct')),
    todayLive: sum(today.filter((record) => record.category !== 'direct')),
    total: sum(earnings),
    totalDirect: sum(earnings.filter((record) => record.category === 'direct')),
    totalLive: sum(earnings.filter((record) => record.category !== 'direct')),
  }
  const recent = earnings.slice(0, RECENT_COUNT)
  if (style === 'camel') {
    return {
      todayTotalEarnings: figures.today,
      todayDirectEarnings: figures.todayDirect,
      todayLiveEarnings: figures.todayLive,
      totalEarnings: figures.total,
      totalDirectEarnings: figures.totalDirect,
      totalScriptEarnings: figures.totalLive,
      recentRecords: recent.map((record) => ({
        id: record.id,
        type: record.category,
        typeLabel: record.category_text ?? '',
        liveRoomName: record.source,
        createdAt: record.create_time_text,
        amount: Number(record.amount),
      })),
    }
  }
  const reply = {
    today_earnings: figures.today,
    today_direct_earnings: figures.todayDirect,
    today_live_earnings: figures.todayLive,
    total_earnings: figures.total,
    total_direct_earnings: figures.totalDirect,
    total_live_earnings: figures.totalLive,
    recent_list: recent.map((record) => ({
      id: record.id,
      category: record.category,
      category_text: record.category_text ?? '',
      source: record.source,
      create_time_text: record.create_time_text,
      amount: record.amount,
    })),
  }
  if (style === 'script') {
    reply.today_live_earnings = null
    reply.todayScriptEarnings = 12.5
  }
  return reply
}

export function createArea(service) {
  const state = { overviewStyle: 'snake', earnings: [], withdrawals: [], omitLimit: false, requireSignIn: false }

  function reset() {
    state.overviewStyle = 'snake'
    state.earnings = makeList(DEFAULT_EARNINGS, makeEarning)
    state.withdrawals = makeList(DEFAULT_WITHDRAWALS, makeWithdrawal)
    state.omitLimit = false
    state.requireSignIn = false
    state.members = new Map()
  }
  reset()

  /** The lists of the member a request comes from: their own when set, else the default ones. */
  function listsOf(ctx) {
    return state.members.get(service.memberOf(ctx.token)) ?? state
  }

  function recordList(value, key) {
    if (value === undefined) return []
    if (!Array.isArray(value) || value.length > MAX_RECORDS) throw new Error(`${key} must be a list of at most ${MAX_RECORDS}`)
    return value.map((record) => ({ ...record }))
  }

  function page(ctx, list) {
    const pageNumber = positiveInt(ctx.query.page, 1)
    const limit = Math.min(positiveInt(ctx.query.limit, 10), MAX_PAGE_SIZE)
    const reply = { list: list.slice((pageNumber - 1) * limit, pageNumber * limit), total: list.length, page: pageNumber }
    if (!state.omitLimit) reply.limit = limit
    return ctx.ok(reply)
  }

  const handlers = {
    'GET /api/earnings/overview': (ctx) => ctx.ok(overviewReply(state.overviewStyle, listsOf(ctx).earnings)),
    'GET /api/earnings/list': (ctx) => {
      const { category = '', phone = '', start_date: start = '', end_date: end = '' } = ctx.query
      const wanted = String(phone).trim()
      const list = listsOf(ctx).earnings.filter(
        (record) =>
          (!category || record.category === category) &&
          (!wanted || String(record.streaming_account_display ?? record.streaming_account_phone ?? '').includes(wanted)) &&
          inDateRange(record.create_time_text, start, end),
      )
      return page(ctx, list)
    },
    'GET /api/wallet/withdrawList': (ctx) => {
      const { pay_type: payType = '', status = '', pay_status: payStatus = '', start_date: start = '', end_date: end = '' } = ctx.query
      const list = listsOf(ctx).withdrawals.filter(
        (record) =>
          (!payType || record.pay_type === payType) &&
          (status === '' || String(record.status) === status) &&
          (payStatus === '' || String(record.pay_status) === payStatus) &&
          inDateRange(record.create_time_text, start, end),
      )
      return page(ctx, list)
    },
  }

  return {
    name: 'earnings',
    reset,
    control(input, method) {
      if (method === 'POST' && typeof input.member === 'string' && input.member) {
        const lists = { earnings: recordList(input.earnings, 'earnings'), withdrawals: recordList(input.withdrawals, 'withdrawals') }
        state.members.set(input.member, lists)
        return { member: input.member, earningsCount: lists.earnings.length, withdrawalCount: lists.withdrawals.length, overview: overviewReply(state.overviewStyle, lists.earnings) }
      }
      if (method === 'POST') {
        if (input.overviewStyle !== undefined) {
          if (!['snake', 'camel', 'script'].includes(input.overviewStyle)) throw new Error('overviewStyle must be snake, camel or script')
          state.overviewStyle = input.overviewStyle
        }
        if (input.earningsCount !== undefined) state.earnings = makeList(countOf(input.earningsCount, 'earningsCount'), makeEarning)
        if (input.withdrawalCount !== undefined) state.withdrawals = makeList(countOf(input.withdrawalCount, 'withdrawalCount'), makeWithdrawal)
        for (const key of ['earnings', 'withdrawals']) {
          if (input[key] === undefined) continue
          if (!Array.isArray(input[key]) || input[key].length > MAX_RECORDS) throw new Error(`${key} must be a list of at most ${MAX_RECORDS}`)
          state[key] = input[key].map((record) => ({ ...record }))
        }
        if (typeof input.omitLimit === 'boolean') state.omitLimit = input.omitLimit
        if (typeof input.requireSignIn === 'boolean') state.requireSignIn = input.requireSignIn
      }
      return {
        overviewStyle: state.overviewStyle,
        earningsCount: state.earnings.length,
        withdrawalCount: state.withdrawals.length,
        omitLimit: state.omitLimit,
        requireSignIn: state.requireSignIn,
        overview: overviewReply(state.overviewStyle, state.earnings),
      }
    },
    handle(ctx) {
      const handler = handlers[`${ctx.req.method} ${ctx.path}`]
      if (!handler) return false
      if (state.requireSignIn && !service.isIssuedToken(ctx.token)) {
        ctx.send(200, { code: 401, msg: '请先登录' })
        return true
      }
      ctx.send(200, handler(ctx))
      return true
    },
  }
}
