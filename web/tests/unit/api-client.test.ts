import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { showConfirmDialog, showToast } from 'vant'
import { createRouter, createMemoryHistory } from 'vue-router'
import { apiClient, apiGet, apiPost, ApiError, isServiceRefusal, isSuccessCode, envelopeMessage } from '@/api/client'
import { API_ORIGIN } from '@/api/config'
import { API_ENDPOINTS } from '@/api/endpoints'
import { installClientNotices } from '@/layout/clientNotices'
import { consumeBindDialogRequest, notifyLoginChanged } from '@/services/pageEvents'
import { isMemberChanged, type MemberChangedError } from '@/api/memberGeneration'
import { TOKEN_KEYS, readStoredToken } from '@/api/storage'
import { flushPromises, headerOf, useTransport, type FakeReply } from './helpers'

vi.mock('vant', () => ({
  showToast: vi.fn(),
  showConfirmDialog: vi.fn(),
}))

const toast = vi.mocked(showToast)
const confirm = vi.mocked(showConfirmDialog)

function answer(reply: FakeReply) {
  return useTransport(apiClient, () => reply)
}

async function failureOf(promise: Promise<unknown>): Promise<Error> {
  try {
    await promise
  } catch (error) {
    return error as Error
  }
  throw new Error('expected a rejection')
}

function toastTexts(): string[] {
  return toast.mock.calls.map(([options]) => (typeof options === 'string' ? options : String((options as { message?: unknown }).message)))
}

// The layout's answers to the client's notices (toast, sign-in prompt), installed for every test.
let stopNotices: () => void = () => {}

// The open confirm dialog of the current test; settled after each test so none stays open.
let settleDialog: (confirmed: boolean) => void = () => {}

function dialogWaitingForAnswer() {
  return () =>
    new Promise<'confirm'>((resolve, reject) => {
      settleDialog = (confirmed) => (confirmed ? resolve('confirm') : reject(new Error('cancel')))
    })
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  localStorage.clear()
  toast.mockReset()
  confirm.mockReset()
  confirm.mockImplementation(dialogWaitingForAnswer())
  stopNotices = installClientNotices(null)
  consumeBindDialogRequest()
})

afterEach(async () => {
  vi.mocked(console.warn).mockRestore()
  stopNotices()
  settleDialog(false)
  await flushPromises()
})

describe('envelope', () => {
  it.each([
    [0, true],
    [200, true],
    ['0', true],
    ['200', true],
    ['00', false],
    ['0200', false],
    [false, false],
    [true, false],
    [null, false],
    [undefined, false],
    [201, false],
    [' 0', false],
  ])('code %j counts as success: %s', (code, expected) => {
    expect(isSuccessCode(code)).toBe(expected)
  })

  it.each([
    [{ msg: 'a', message: 'b' }, 'a'],
    [{ msg: '', message: 'b' }, 'b'],
    [{ msg: 5, message: 'b' }, 'b'],
    [{}, ''],
    [null, ''],
    ['<html>', ''],
    [['msg'], ''],
  ])('envelopeMessage(%j) = %j', (body, expected) => {
    expect(envelopeMessage(body)).toBe(expected)
  })

  it.each([
    [{ code: 0, data: { a: 1 } }, { a: 1 }],
    [{ code: '200', data: [1, 2] }, [1, 2]],
    [{ code: 200, data: null }, null],
    [{ code: 0 }, undefined],
  ])('a success reply %j resolves with its data', async (body, expected) => {
    answer({ data: body })
    await expect(apiGet('/api/x')).resolves.toEqual(expected)
    expect(toast).not.toHaveBeenCalled()
  })
})

describe('failed replies', () => {
  it.each([
    ['a code with a leading zero', { code: '00', data: 1 }, '请求失败'],
    ['msg wins over message', { code: 1, msg: '余额不足', message: 'x' }, '余额不足'],
    ['an empty msg falls back to message', { code: 1, msg: '', message: '参数错误' }, '参数错误'],
    ['neither text', { code: 1 }, '请求失败'],
    ['lower-case token is an ordinary failure', { code: 1, msg: 'token expired' }, 'token expired'],
    ['an HTML page', '<!doctype html><title>502</title>', '请求失败'],
    ['a JSON array', [{ code: 0 }], '请求失败'],
    ['null', null, '请求失败'],
    ['a number', 42, '请求失败'],
  ])('%s toasts once and rejects with an ApiError', async (_name, body, text) => {
    answer({ data: body })
    const error = await failureOf(apiGet('/api/x'))
    expect(error).toBeInstanceOf(ApiError)
    expect(error.message).toBe(text)
    expect((error as ApiError).isMissingToken).toBe(false)
    expect((error as ApiError).responseData).toEqual(body)
    expect(toastTexts()).toEqual([text])
    expect(confirm).not.toHaveBeenCalled()
  })

  it.each([
    ['code 401 as a number', { code: 401, msg: 'x' }],
    ['code 401 as text', { code: '401' }],
    ['a message naming the Token', { code: 500, msg: 'Token 已过期' }],
    ['Token in message when msg is empty', { code: 7, msg: '', message: 'invalid Token' }],
  ])('%s: silent missing-token rejection and the bind prompt', async (_name, body) => {
    answer({ data: body })
    const error = (await failureOf(apiGet('/api/x'))) as ApiError
    expect(error).toBeInstanceOf(ApiError)
    expect(error.isMissingToken).toBe(true)
    expect(error.message).toBe('')
    expect(toast).not.toHaveBeenCalled()
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(confirm.mock.calls[0][0]).toMatchObject({
      title: '提示',
      message: '您未绑定手机号，是否绑定手机号？',
      confirmButtonText: '去绑定',
      cancelButtonText: '取消',
      closeOnClickOverlay: false,
    })
  })

  it('code 400 (number) with "用户不存在" clears all six token keys, toasts and rejects', async () => {
    for (const key of TOKEN_KEYS) localStorage.setItem(key, `t-${key}`)
    localStorage.setItem('user', '{"phone":"13800138000"}')
    answer({ data: { code: 400, msg: '用户不存在' } })
    const error = (await failureOf(apiGet('/api/x'))) as ApiError
    expect(error.message).toBe('用户不存在')
    expect(error.code).toBe(400)
    expect(TOKEN_KEYS.map((key) => localStorage.getItem(key))).toEqual(TOKEN_KEYS.map(() => null))
    expect(localStorage.getItem('user')).not.toBeNull()
    expect(toastTexts()).toEqual(['用户不存在'])
  })

  it('code "400" as text with the same message keeps the token', async () => {
    localStorage.setItem('token', 'keep-me')
    answer({ data: { code: '400', msg: '用户不存在' } })
    await failureOf(apiGet('/api/x'))
    expect(localStorage.getItem('token')).toBe('keep-me')
    expect(toastTexts()).toEqual(['用户不存在'])
  })
})

describe('transport failures', () => {
  it.each([
    ['HTTP 401 with an ordinary body', { status: 401, data: { code: 0, msg: 'fine' } }],
    ['HTTP 401 without a body', { status: 401, data: '' }],
    ['HTTP 500 whose body says 401', { status: 500, data: { code: 401 } }],
  ])('%s is a missing token', async (_name, reply) => {
    answer(reply)
    const error = (await failureOf(apiGet('/api/x'))) as ApiError
    expect(error.isMissingToken).toBe(true)
    expect(toast).not.toHaveBeenCalled()
    expect(confirm).toHaveBeenCalledTimes(1)
  })

  it('HTTP 500 with an envelope toasts that body message', async () => {
    answer({ status: 500, data: { code: 500, msg: '服务器开小差了' } })
    const error = (await failureOf(apiGet('/api/x'))) as ApiError
    expect(error).toBeInstanceOf(ApiError)
    expect(error.message).toBe('服务器开小差了')
    expect(toastTexts()).toEqual(['服务器开小差了'])
  })

  it('HTTP 502 with an HTML page toasts a Chinese transport text; the English detail goes to the console only', async () => {
    answer({ status: 502, data: '<html>bad gateway</html>' })
    const error = await failureOf(apiGet('/api/x'))
    expect(error.message).toBe('网络请求异常')
    expect(toastTexts()).toEqual(['网络请求异常'])
    expect(vi.mocked(console.warn).mock.calls).toEqual([['[ApiClient] Request failed:', 'Request failed with status code 502 (HTTP 502)']])
  })

  it('an unknown user raises the identity change once, after the tokens are gone', async () => {
    localStorage.setItem('token', 'x')
    const heard: (string | null)[] = []
    const onChange = () => heard.push(localStorage.getItem('token'))
    window.addEventListener('vl-login-success', onChange)
    answer({ data: { code: 400, msg: '用户不存在' } })
    await failureOf(apiGet('/api/x'))
    window.removeEventListener('vl-login-success', onChange)
    expect(heard).toEqual([null])
  })

  it('HTTP 500 with an unknown-user body clears the tokens', async () => {
    localStorage.setItem('token', 'x')
    answer({ status: 500, data: { code: 400, msg: '用户不存在' } })
    await failureOf(apiGet('/api/x'))
    expect(localStorage.getItem('token')).toBeNull()
  })

  it.each([
    ['HTTP 500 with an empty body', { status: 500, data: '' }, '网络请求异常'],
    ['HTTP 500 without body', { status: 500, data: undefined }, '网络请求异常'],
    ['a network failure', { networkError: 'Network Error' }, '网络请求异常'],
    ['a failure without text', { networkError: '' }, '网络请求异常'],
    ['a time-out', { networkError: 'timeout of 60000ms exceeded' }, '网络请求异常'],
  ])('%s rejects with a plain error and no toast', async (_name, reply, text) => {
    answer(reply)
    const error = await failureOf(apiGet('/api/x'))
    expect(error).not.toBeInstanceOf(ApiError)
    expect(error).toBeInstanceOf(Error)
    expect(error.message).toBe(text)
    expect(toast).not.toHaveBeenCalled()
    expect(confirm).not.toHaveBeenCalled()
  })
})

describe('what a failed request tells of its outcome', () => {
  const envelope = { code: 400, msg: '今日提现次数已用完' }
  const outcomes: Array<[string, FakeReply, 'no' | 'unknown']> = [
    ['HTTP 200 with a failure code', { data: envelope }, 'no'],
    ['HTTP 200 with the failure code as text', { data: { code: '500', msg: '余额不足' } }, 'no'],
    ['HTTP 200 saying the token is missing', { data: { code: 401, msg: 'Token 已过期' } }, 'no'],
    ['HTTP 400 with a failure code', { status: 400, data: envelope }, 'no'],
    ['HTTP 409 with a failure code', { status: 409, data: { code: 409, message: '重复提交' } }, 'no'],
    ['HTTP 401', { status: 401, data: '' }, 'no'],
    ['HTTP 500 with the envelope', { status: 500, data: { code: 500, msg: '服务器开小差了' } }, 'unknown'],
    ['HTTP 502 with the envelope', { status: 502, data: envelope }, 'unknown'],
    ['HTTP 503 with the envelope', { status: 503, data: { code: 503, msg: '服务繁忙' } }, 'unknown'],
    ['HTTP 504 with the envelope', { status: 504, data: { code: 504, msg: '网关超时' } }, 'unknown'],
    ['HTTP 500 saying the token is missing', { status: 500, data: { code: 401 } }, 'unknown'],
    ['HTTP 502 with a page', { status: 502, data: '<html>Bad Gateway</html>' }, 'unknown'],
    ['HTTP 503 without a body', { status: 503, data: '' }, 'unknown'],
    ['a time-out', { networkError: 'timeout of 60000ms exceeded' }, 'unknown'],
    ['a cut connection', { networkError: 'Network Error' }, 'unknown'],
    ['HTTP 200 with a page', { data: '<!doctype html><p>gateway</p>' }, 'unknown'],
    ['HTTP 200 with an object that is not the envelope', { data: { ok: false } }, 'unknown'],
    ['HTTP 404 with a page', { status: 404, data: '<html>Not Found</html>' }, 'unknown'],
  ]
  it.each(outcomes)('%s: %s', async (_name, reply, outcome) => {
    answer(reply)
    const error = await failureOf(apiPost('/api/wallet/withdraw', { amount: '51' }))
    expect(isServiceRefusal(error) ? 'no' : 'unknown').toBe(outcome)
  })

  // The answer is dropped for the member signed in now, without a notice, but it still says
  // whether the service refused the request of the member before.
  it.each(outcomes)('%s landing after a change of member: %s, and nothing shows', async (_name, reply, outcome) => {
    useTransport(apiClient, () => {
      notifyLoginChanged()
      return reply
    })
    const error = await failureOf(apiPost('/api/wallet/withdraw', { amount: '51' }))
    expect(isMemberChanged(error)).toBe(true)
    expect(isServiceRefusal(error) ? 'no' : 'unknown').toBe(outcome)
    expect((error as MemberChangedError).succeeded).toBe(false)
    expect(toast).not.toHaveBeenCalled()
    expect(confirm).not.toHaveBeenCalled()
  })

  it('a success landing after a change of member is dropped as a success', async () => {
    useTransport(apiClient, () => {
      notifyLoginChanged()
      return { data: { code: 0, msg: 'ok', data: null } }
    })
    const error = await failureOf(apiPost('/api/wallet/withdraw', { amount: '51' }))
    expect(isMemberChanged(error)).toBe(true)
    expect((error as MemberChangedError).succeeded).toBe(true)
    expect(isServiceRefusal(error)).toBe(false)
  })
})

describe('bind prompt', () => {
  it('several missing-token failures at once show one dialog; after it closes the next shows it again', async () => {
    answer({ data: { code: 401 } })
    const failures = await Promise.all([1, 2, 3].map(() => failureOf(apiGet('/api/x'))))
    expect(failures.every((error) => (error as ApiError).isMissingToken)).toBe(true)
    expect(confirm).toHaveBeenCalledTimes(1)

    settleDialog(false)
    await flushPromises()
    await failureOf(apiGet('/api/x'))
    expect(confirm).toHaveBeenCalledTimes(2)
  })

  it('confirming navigates to the personal centre and raises one bind request', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', name: 'home', component: { render: () => null } },
        { path: '/overview', name: 'overview', component: { render: () => null } },
      ],
    })
    await router.push('/')
    stopNotices()
    stopNotices = installClientNotices(router)
    const heard = vi.fn()
    window.addEventListener('vl-open-system-overview-bind-dialog', heard)
    confirm.mockResolvedValue('confirm')

    answer({ data: { code: 401 } })
    await failureOf(apiGet('/api/x'))
    await vi.waitFor(() => expect(heard).toHaveBeenCalledTimes(1))
    window.removeEventListener('vl-open-system-overview-bind-dialog', heard)

    expect(router.currentRoute.value.name).toBe('overview')
    expect(consumeBindDialogRequest()).toBe(true)
    expect(consumeBindDialogRequest()).toBe(false)
  })

  it('confirming without a router does nothing further', async () => {
    confirm.mockResolvedValue('confirm')
    answer({ data: { code: 401 } })
    await failureOf(apiGet('/api/x'))
    await flushPromises()
    expect(consumeBindDialogRequest()).toBe(false)
  })
})

describe('requests', () => {
  it('carry the fixed headers and, with "token" empty, the raw token of "access_token"', async () => {
    localStorage.setItem('token', '')
    localStorage.setItem('access_token', 'raw.Token+/=')
    const { seen } = answer({ data: { code: 0, data: null } })
    await apiGet('/api/x')
    const config = seen[0]
    expect(config.baseURL).toBe(API_ORIGIN)
    expect(config.timeout).toBe(60_000)
    expect(headerOf(config, 'X-Requested-With')).toBe('XMLHttpRequest')
    expect(headerOf(config, 'User-Agent')).toBeFalsy() // engines refuse it; the web view sends its own
    expect(headerOf(config, 'Authorization')).toBe('raw.Token+/=')
  })

  it('read the token exactly as stored, blanks included', () => {
    localStorage.setItem('userToken', '  spaced  ')
    expect(readStoredToken()).toBe('  spaced  ')
  })

  it('go without "Authorization" when no token is stored', async () => {
    const { seen } = answer({ data: { code: 0 } })
    await apiGet('/api/x')
    expect(headerOf(seen[0], 'Authorization')).toBeFalsy()
  })

  it('go without "Authorization" when local storage refuses access', async () => {
    const spy = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    try {
      const { seen } = answer({ data: { code: 0, data: 1 } })
      await expect(apiGet('/api/x')).resolves.toBe(1)
      expect(headerOf(seen[0], 'Authorization')).toBeFalsy()
    } finally {
      spy.mockRestore()
    }
  })

  it('encode the query with standard form encoding and leave out undefined and null', async () => {
    const { seen } = answer({ data: { code: 0 } })
    await apiGet(API_ENDPOINTS.liveList, { params: { page: 1, keyword: 'a b&c', phone: '', start_date: undefined, end_date: null } })
    const serialize = (seen[0].paramsSerializer as { serialize: (p: unknown) => string }).serialize
    expect(serialize(seen[0].params)).toBe('page=1&keyword=a+b%26c&phone=')
  })

  it('post a JSON body, or none at all', async () => {
    const { seen } = answer({ data: { code: 0 } })
    await apiPost(API_ENDPOINTS.streamActivate, { activation_codes: ['A1'] })
    await apiPost(API_ENDPOINTS.streamBatchEnable)
    expect(JSON.parse(String(seen[0].data))).toEqual({ activation_codes: ['A1'] })
    expect(headerOf(seen[0], 'Content-Type')).toBe('application/json')
    expect(seen[1].data).toBeUndefined()
  })
})
