import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { API_ORIGIN } from '@/api/config'
import { API_ENDPOINTS } from '@/api/endpoints'
import { fetchDashboardFrame, mockAdapter, mockClient, MOCK_DELAY_MS } from '@/api/mock'
import { uploadMultipart, uploadUrl } from '@/api/upload'

vi.mock('vant', () => ({ showToast: vi.fn(), showConfirmDialog: vi.fn() }))

describe('mock client', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('answers the dashboard request after 220 ms without touching the network', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch')
    let frame: Awaited<ReturnType<typeof fetchDashboardFrame>> | undefined
    void fetchDashboardFrame().then((value) => (frame = value))

    await vi.advanceTimersByTimeAsync(MOCK_DELAY_MS - 1)
    expect(frame).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(frame).toMatchObject({
      embedTitle: '维洛官方页面',
      embedUrl: 'https://www.velora.com/',
      desktopEmbedUrl: 'https://www.velora.com/',
      user: { nickname: '维享优选官', phone: '138****2248', memberId: '778401', onlineStatus: '在线中' },
    })
    expect(frame?.user.avatar).toMatch(/avatar/)
    expect(fetchSpy).not.toHaveBeenCalled()
    fetchSpy.mockRestore()
  })

  it('hands out a fresh copy every time', async () => {
    const first = fetchDashboardFrame()
    await vi.advanceTimersByTimeAsync(MOCK_DELAY_MS)
    const a = await first
    a.user.nickname = 'changed'
    const second = fetchDashboardFrame()
    await vi.advanceTimersByTimeAsync(MOCK_DELAY_MS)
    expect((await second).user.nickname).toBe('维享优选官')
  })

  it('sends the token but no User-Agent', async () => {
    localStorage.setItem('token', 'tk')
    let seen: Record<string, unknown> = {}
    mockClient.defaults.adapter = (config) => {
      seen = config.headers.toJSON()
      return mockAdapter(config)
    }
    try {
      const pending = mockClient.get(API_ENDPOINTS.homeDashboard)
      await vi.advanceTimersByTimeAsync(MOCK_DELAY_MS)
      await pending
    } finally {
      mockClient.defaults.adapter = mockAdapter
    }
    expect(seen).toMatchObject({ 'X-Requested-With': 'XMLHttpRequest', Authorization: 'tk' })
    expect(seen['User-Agent']).toBeUndefined()
    localStorage.clear()
  })
})

describe('multipart upload', () => {
  const fetchMock = vi.fn()
  beforeEach(() => {
    localStorage.clear()
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
  })
  afterEach(() => vi.unstubAllGlobals())

  function replyWith(text: string, status = 200) {
    fetchMock.mockResolvedValue(new Response(text, { status }))
  }

  it.each([
    ['/api/upload/image', `${API_ORIGIN}/api/upload/image`],
    ['api/chat/uploadImage', `${API_ORIGIN}/api/chat/uploadImage`],
    ['https://cdn.example.test/up', 'https://cdn.example.test/up'],
  ])('posts %s to %s', (path, expected) => {
    expect(uploadUrl(path)).toBe(expected)
  })

  it('sends one "file" field and only the raw token as header', async () => {
    localStorage.setItem('token', 'raw-token')
    replyWith('{"code":0,"data":{"url":"/u/1.png"}}')
    const file = new Blob(['png'], { type: 'image/png' })
    const reply = await uploadMultipart(API_ENDPOINTS.uploadImage, file)
    expect(reply).toEqual({ code: 0, data: { url: '/u/1.png' } })
    const [, init] = fetchMock.mock.calls[0]
    expect(init.method).toBe('POST')
    expect(init.headers).toEqual({ Authorization: 'raw-token' })
    expect([...(init.body as FormData).keys()]).toEqual(['file'])
  })

  it('sends no header without a token', async () => {
    replyWith('{"code":200}')
    await uploadMultipart(API_ENDPOINTS.chatUploadImage, new Blob(['x']))
    expect(fetchMock.mock.calls[0][1].headers).toEqual({})
  })

  it.each([
    ['text that is not JSON', '<html>502</html>', '图片上传接口返回异常，请稍后重试'],
    ['an empty body', '', '上传失败'],
    ['code as text "0"', '{"code":"0","message":"x"}', 'x'],
    ['a failure with message', '{"code":1,"message":"文件过大"}', '文件过大'],
    ['a failure with only msg', '{"code":1,"msg":"坏了"}', '上传失败'],
    ['a JSON array', '[1]', '上传失败'],
  ])('fails on %s', async (_name, text, message) => {
    replyWith(text)
    await expect(uploadMultipart('/api/upload/image', new Blob(['x']))).rejects.toThrow(message)
  })
})
