import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { API_ORIGIN } from '@/api/config'
import { hasNativeBridge, invoke } from '@/platform/bridge'
import {
  buildProxyRequest,
  CAPTCHA_FAILURE_TEXT,
  fetchCaptcha,
  getCaptchaKey,
  MAX_CAPTCHA_REPLY_BYTES,
  nativeRequest,
  parseCaptchaPayload,
  resetCaptchaKey,
} from '@/services/captcha'
import { base64Of, hugePng, picture, withPngSize } from './pictures'

vi.mock('@/platform/bridge', () => ({ hasNativeBridge: vi.fn(() => false), invoke: vi.fn() }))

const inShell = vi.mocked(hasNativeBridge)
const invokeMock = vi.mocked(invoke)

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64')
const PNG = picture('png')
const PNG_B64 = base64Of(PNG)

/** What the service answers the page's own fetch: a body with headers and a status, or a failure. */
type DirectReply = { body?: BodyInit; status?: number; headers?: Record<string, string> } | { networkError: string }

function directReplies(reply: DirectReply) {
  const seen: { url: string; init: RequestInit }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      seen.push({ url, init })
      if ('networkError' in reply) throw new TypeError(reply.networkError)
      return new Response(reply.body ?? null, { status: reply.status ?? 200, headers: reply.headers })
    }),
  )
  return { seen }
}

beforeEach(() => {
  resetCaptchaKey()
  inShell.mockReturnValue(false)
  invokeMock.mockReset()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  URL.createObjectURL = vi.fn(() => 'blob:captcha-1')
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('parseCaptchaPayload', () => {
  it.each([
    ['data object with captcha_id and bare Base64', { code: 0, data: { captcha_id: 'k1', image: ` ${PNG_B64} ` } }, { key: 'k1', picture: `data:image/png;base64,${PNG_B64}` }],
    ['top-level fields, data URL kept', { captcha_key: ' k2 ', img: 'data:image/gif;base64,R0' }, { key: 'k2', picture: 'data:image/gif;base64,R0' }],
    ['numeric key becomes its digits', { data: { id: 12345, base64: 'AA' } }, { key: '12345', picture: 'data:image/png;base64,AA' }],
    ['key order: captcha_key before uuid', { uuid: 'u', captcha_key: 'c', imageBase64: 'AA' }, { key: 'c', picture: 'data:image/png;base64,AA' }],
    ['picture from a text data member', { key: 'k3', data: 'AA' }, { key: 'k3', picture: 'data:image/png;base64,AA' }],
    ['a key only', { key: 'k4' }, { key: 'k4', picture: '' }],
    ['falsy values are skipped', { captcha_key: '', captchaKey: 0, key: 'k5', img: '', image: 'AA' }, { key: 'k5', picture: 'data:image/png;base64,AA' }],
  ])('%s', (_name, value, expected) => {
    expect(parseCaptchaPayload(value)).toEqual(expected)
  })

  it.each([
    ['absent', undefined],
    ['null', null],
    ['raw bytes', new Uint8Array([1, 2])],
    ['a blob', new Blob(['x'])],
    ['nothing useful', { code: 0, data: { other: 1 } }],
    ['an array', [1, 2]],
    ['a number', 5],
  ])('%s gives nothing', (_name, value) => {
    expect(parseCaptchaPayload(value)).toBeNull()
  })
})

describe('native request', () => {
  it.each([
    ['a path without slash', ['get ', 'api/x', {}], { method: 'GET', url: `${API_ORIGIN}/api/x`, headers: {}, body: null }],
    ['an absolute URL with params', ['post', ' https://o.test/p ', { params: { a: 'x y', b: 1 } }], { method: 'POST', url: 'https://o.test/p?a=x+y&b=1', headers: {}, body: null }],
    ['an object body', ['POST', '/api/x', { body: { a: 1 }, headers: { X: '1' } }], { method: 'POST', url: `${API_ORIGIN}/api/x`, headers: { X: '1', 'Content-Type': 'application/json' }, body: '{"a":1}' }],
    ['a text body', ['POST', '/api/x', { body: 'raw' }], { method: 'POST', url: `${API_ORIGIN}/api/x`, headers: {}, body: 'raw' }],
    ['an empty text body', ['POST', '/api/x', { body: '' }], { method: 'POST', url: `${API_ORIGIN}/api/x`, headers: {}, body: null }],
  ] as const)('builds the proxy record for %s', (_name, args, expected) => {
    expect(buildProxyRequest(...(args as unknown as Parameters<typeof buildProxyRequest>))).toEqual(expected)
  })

  it.each([
    ['a text rejection', 'request failed: timeout', 'request failed: timeout'],
    ['an error object', new Error('boom'), 'boom'],
    ['nothing', undefined, '请求失败'],
  ])('turns %s into an error carrying its message', async (_name, rejection, message) => {
    invokeMock.mockRejectedValue(rejection)
    await expect(nativeRequest('GET', '/api/x')).rejects.toThrow(message)
    expect(console.error).toHaveBeenCalledTimes(1)
  })
})

describe('captcha through the proxy', () => {
  beforeEach(() => inShell.mockReturnValue(true))

  it('sends GET on the full captcha URL with no headers and no body', async () => {
    invokeMock.mockResolvedValue({ body: PNG_B64, headers: { 'content-type': 'image/png', 'x-captcha-key': 'pk' } })
    await fetchCaptcha()
    expect(invokeMock).toHaveBeenCalledWith('api_proxy', {
      request: { method: 'GET', url: `${API_ORIGIN}/api/auth/captchaImage`, headers: {}, body: null },
    })
  })

  it.each([
    ['an image with "x-captcha-key"', { body: PNG_B64, headers: { 'content-type': 'image/jpeg', 'x-captcha-key': 'pk1' } }, 'pk1', `data:image/jpeg;base64,${PNG_B64}`],
    ['no content type, key as "x-captcha-id"', { body: PNG_B64, headers: { 'x-captcha-id': 'pk2' } }, 'pk2', `data:image/png;base64,${PNG_B64}`],
    ['JSON wins over the header', { body: b64(JSON.stringify({ data: { captcha_key: 'json-key', img: PNG_B64 } })), headers: { 'content-type': 'application/json', 'x-captcha-key': 'hdr' } }, 'json-key', `data:image/png;base64,${PNG_B64}`],
    ['JSON without key takes the header key and its own picture', { body: b64(JSON.stringify({ data: { img: PNG_B64 } })), headers: { 'Content-Type': 'application/json', 'X-Captcha-Key': 'hdr2' } }, 'hdr2', `data:image/png;base64,${PNG_B64}`],
  ])('%s', async (_name, reply, key, picture) => {
    invokeMock.mockResolvedValue(reply)
    await expect(fetchCaptcha()).resolves.toBe(picture)
    expect(getCaptchaKey()).toBe(key)
  })

  it.each([
    ['the proxy rejects', () => invokeMock.mockRejectedValue('connect failed')],
    ['JSON that does not parse', () => invokeMock.mockResolvedValue({ body: b64('<html>'), headers: { 'content-type': 'application/json' } })],
    ['invalid Base64 in a JSON reply', () => invokeMock.mockResolvedValue({ body: '%%%', headers: { 'content-type': 'application/json' } })],
    ['no key anywhere', () => invokeMock.mockResolvedValue({ body: PNG_B64, headers: { 'content-type': 'image/png' } })],
  ])('falls back to the direct request when %s', async (_name, arrange) => {
    arrange()
    directReplies({ body: PNG, headers: { 'content-type': 'image/png', 'x-captcha-key': 'direct' } })
    await expect(fetchCaptcha()).resolves.toBe('blob:captcha-1')
    expect(getCaptchaKey()).toBe('direct')
    const fallbacks = vi.mocked(console.warn).mock.calls.filter(([line]) => String(line).includes('using a direct request'))
    expect(fallbacks).toHaveLength(1)
  })
})

describe('captcha fetched directly', () => {
  it('asks with one header and no token, and makes the bytes an object URL under the key header', async () => {
    localStorage.setItem('token', 'secret')
    const { seen } = directReplies({ body: PNG, headers: { 'content-type': 'image/gif', 'X-Captcha-Key': 'dk' } })
    await expect(fetchCaptcha()).resolves.toBe('blob:captcha-1')
    expect(getCaptchaKey()).toBe('dk')
    expect(invokeMock).not.toHaveBeenCalled()
    expect(seen[0].url).toBe(`${API_ORIGIN}/api/auth/captchaImage`)
    expect(seen[0].init.method).toBe('GET')
    expect(seen[0].init.headers).toEqual({ 'X-Requested-With': 'XMLHttpRequest' })
    const shown = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob
    expect(shown.type).toBe('image/gif')
    expect(new Uint8Array(await shown.arrayBuffer())).toEqual(PNG)
    localStorage.clear()
  })

  it('reads a JSON reply', async () => {
    const body = JSON.stringify({ code: 0, data: { captcha_id: 'jk', image: PNG_B64 } })
    directReplies({ body, headers: { 'content-type': 'application/json' } })
    await expect(fetchCaptcha()).resolves.toBe(`data:image/png;base64,${PNG_B64}`)
    expect(getCaptchaKey()).toBe('jk')
  })

  it('stops reading a reply past the bound and cancels its transfer', async () => {
    let pulled = 0
    let cancelled = false
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1 << 20
        controller.enqueue(new Uint8Array(1 << 20))
      },
      cancel() {
        cancelled = true
      },
    })
    directReplies({ body: endless, headers: { 'content-type': 'image/png', 'x-captcha-key': 'big' } })
    await expect(fetchCaptcha()).rejects.toThrow('获取验证码失败，请重试')
    expect(cancelled).toBe(true)
    expect(pulled).toBeLessThan(MAX_CAPTCHA_REPLY_BYTES + (4 << 20))
    expect(getCaptchaKey()).toBe('')
  })

  // The member sees our Chinese text; the engine's English detail stays in the console line.
  it.each([
    ['a JSON reply without key or picture', { body: '{"code":0}', headers: { 'content-type': 'application/json' } }, '未获取到验证码 key'],
    ['an HTML page', { body: '<html>', headers: { 'content-type': 'text/html' } }, '未获取到验证码 key'],
    ['a JSON reply with a message and no picture, key header or not', { body: '{"code":1,"msg":"验证码服务繁忙"}', headers: { 'content-type': 'application/json', 'x-captcha-key': 'k9' } }, '未获取到验证码 key'],
    ['a JSON reply with a picture and no key', { body: '{"code":0,"data":{"img":"AA"}}', headers: { 'content-type': 'application/json' } }, '未获取到验证码 key'],
    ['an HTTP error', { body: 'Bad Gateway', status: 502, headers: { 'x-captcha-key': 'k10' } }, '网络请求异常'],
    ['a transport failure', { networkError: 'Load failed' }, '网络请求异常'],
  ])('fails on %s and keeps the previous key', async (_name, reply, message) => {
    directReplies({ body: PNG, headers: { 'x-captcha-key': 'first' } })
    await fetchCaptcha()
    directReplies(reply as DirectReply)
    await expect(fetchCaptcha()).rejects.toThrow(new Error(message))
    expect(getCaptchaKey()).toBe('first')
  })

  it('gives up after the time-out with the transport text', async () => {
    vi.useFakeTimers()
    try {
      vi.stubGlobal(
        'fetch',
        vi.fn(
          (_url: string, init: RequestInit) =>
            new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')))),
        ),
      )
      const result = fetchCaptcha()
      const settled = expect(result).rejects.toThrow(new Error('网络请求异常'))
      await vi.advanceTimersByTimeAsync(60_000)
      await settled
      expect(String(vi.mocked(console.warn).mock.calls.slice(-1)[0]?.[0])).toContain('timed out')
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('a captcha picture past the size bound', () => {
  const HUGE = hugePng()
  const HUGE_B64 = base64Of(HUGE)
  const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>'
  const warnings = () => vi.mocked(console.warn).mock.calls.map(([line]) => String(line)).join('\n')

  it.each([
    ['a PNG of 20,000 x 20,000', { body: HUGE_B64, headers: { 'content-type': 'image/png', 'x-captcha-key': 'pk' } }, '20000 x 20000 pixels'],
    ['an SVG, whose size is not read', { body: b64(SVG), headers: { 'content-type': 'image/svg+xml', 'x-captcha-key': 'pk' } }, 'no known format, or a broken header'],
    ['a small PNG behind a content type that ends the data URL\'s header early', { body: PNG_B64, headers: { 'content-type': 'image/png,x', 'x-captcha-key': 'pk' } }, 'no known format, or a broken header'],
    ['a JSON reply with a PNG of 20,000 x 20,000', { body: b64(JSON.stringify({ captcha_key: 'pk', img: HUGE_B64 })), headers: { 'content-type': 'application/json' } }, '20000 x 20000 pixels'],
    ['a JSON reply with an SVG data URL', { body: b64(JSON.stringify({ captcha_key: 'pk', img: `data:image/svg+xml;utf8,${SVG}` })), headers: { 'content-type': 'application/json' } }, 'no known format, or a broken header'],
  ])('through the proxy, %s is refused and the page asks directly', async (_name, reply, size) => {
    inShell.mockReturnValue(true)
    invokeMock.mockResolvedValue(reply)
    directReplies({ body: PNG, headers: { 'content-type': 'image/png', 'x-captcha-key': 'direct' } })
    await expect(fetchCaptcha()).resolves.toBe('blob:captcha-1')
    expect(getCaptchaKey()).toBe('direct')
    expect(warnings()).toContain(`picture is refused (${size})`)
  })

  it.each([
    ['a PNG of 20,000 x 20,000', { body: HUGE, headers: { 'content-type': 'image/png', 'x-captcha-key': 'big' } }, '20000 x 20000 pixels'],
    ['a PNG of 4,097 x 4,096', { body: withPngSize(PNG, 4097, 4096), headers: { 'content-type': 'image/png', 'x-captcha-key': 'big' } }, '4097 x 4096 pixels'],
    ['an SVG', { body: SVG, headers: { 'content-type': 'image/svg+xml', 'x-captcha-key': 'big' } }, 'no known format, or a broken header'],
    ['a JSON reply with a PNG of 20,000 x 20,000', { body: JSON.stringify({ captcha_key: 'big', img: HUGE_B64 }), headers: { 'content-type': 'application/json' } }, '20000 x 20000 pixels'],
  ])('fetched directly, %s fails with the captcha notice and keeps the previous key', async (_name, reply, size) => {
    directReplies({ body: PNG, headers: { 'x-captcha-key': 'first' } })
    await fetchCaptcha()
    vi.mocked(URL.createObjectURL).mockClear()
    directReplies(reply as DirectReply)
    await expect(fetchCaptcha()).rejects.toThrow(new Error(CAPTCHA_FAILURE_TEXT))
    expect(getCaptchaKey()).toBe('first')
    expect(URL.createObjectURL).not.toHaveBeenCalled()
    expect(warnings()).toContain(`picture is refused (${size})`)
  })

  it('a picture of 4,096 x 4,096 is shown', async () => {
    directReplies({ body: withPngSize(PNG, 4096, 4096), headers: { 'content-type': 'image/png', 'x-captcha-key': 'edge' } })
    await expect(fetchCaptcha()).resolves.toBe('blob:captcha-1')
    expect(getCaptchaKey()).toBe('edge')
  })
})
