// End-to-end: the customer-service chat of the built front end in headless Chromium against the
// fake service's chat (history, socket with auth, echoes, pushes, faults, picture upload).
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { saveScreenshot, startEnvironment } from './harness.mjs'
import { FAKE_CAPTCHA_CODE } from '../../../tests/fake-service/server.mjs'
import { greyPng } from '../../../tests/fake-service/areas/pictures.mjs'

// A 4 x 2 PNG for the picture upload.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGN4qCoNRwzIHAB7sgkJomg9uQAAAABJRU5ErkJggg==', 'base64')

describe('customer-service chat against the fake service', () => {
  let env
  let service

  before(async () => {
    env = await startEnvironment()
    service = env.service
  })

  after(async () => {
    await env?.close()
  })

  beforeEach(() => service.reset())

  const control = async (body) => {
    const reply = await fetch(`${service.origin}/__control/area/chat`, { method: body ? 'POST' : 'GET', body: body ? JSON.stringify(body) : undefined })
    assert.equal(reply.status, 200)
    return reply.json()
  }
  const framesIn = async () => (await control()).frames.filter((frame) => frame.dir === 'in').map((frame) => ({ ...frame, json: JSON.parse(frame.text) }))

  /** Signs in over the API (captcha and login as the popup does) and returns the issued token. */
  async function signIn() {
    const captcha = await fetch(`${service.origin}/api/auth/captchaImage`)
    const key = captcha.headers.get('x-captcha-key')
    const reply = await fetch(`${service.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ phone: '13800138000', password: 'abc123', code: FAKE_CAPTCHA_CODE, captcha_key: key }),
    })
    const { data } = await reply.json()
    return { token: data.token, user: data.user }
  }

  /**
   * A signed-in page on the chat route, with its console lines collected, once the history's last
   * entry (`lastHistoryText`) is drawn.
   */
  async function openChat(lastHistoryText = '我想咨询推流账号的问题') {
    const { token, user } = await signIn()
    const opened = await env.openPage('#/service', {
      initScript: `localStorage.setItem('token', ${JSON.stringify(token)}); localStorage.setItem('user', ${JSON.stringify(JSON.stringify(user))})`,
    })
    const consoleLines = []
    opened.page.on('console', (message) => consoleLines.push(message.text()))
    await opened.page.getByRole('log').getByRole('article').filter({ hasText: lastHistoryText }).waitFor()
    return { ...opened, token, consoleLines }
  }

  async function waitFor(check, what, timeoutMs = 10_000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const value = await check()
      if (value) return value
      if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`)
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
  }

  const authFrames = async () => (await framesIn()).filter((frame) => frame.json.action === 'auth')

  it('shows the history, authenticates before sending, and lets the echo replace the pending bubble', async () => {
    const { context, page, pageErrors, token, consoleLines } = await openChat()
    const articles = page.getByRole('log').getByRole('article')
    assert.equal(await articles.count(), 2)
    assert.match(await articles.nth(0).textContent(), /^您好，这里是平台客服，请问有什么可以帮您？/)
    assert.match(await articles.nth(1).textContent(), /^我想咨询推流账号的问题/)
    await waitFor(async () => (await authFrames()).length === 1, 'the auth frame')

    await page.locator('textarea').fill('第一条测试消息')
    await page.locator('textarea').press('Enter')
    await waitFor(async () => (await framesIn()).some((frame) => frame.json.action === 'send'), 'the send frame')
    const frames = await framesIn()
    assert.deepEqual(
      frames.map((frame) => frame.json.action).filter((action) => action !== 'ping'),
      ['auth', 'send'],
    )
    assert.equal(frames[0].text, JSON.stringify({ action: 'auth', role: 'user', token }))
    assert.equal(frames[1].text, '{"action":"send","content":"第一条测试消息","msg_type":"text"}')
    // The echo replaced the pending bubble: one message with the text, no longer waiting.
    const sentMessage = page.getByRole('article').filter({ hasText: '第一条测试消息' })
    await sentMessage.filter({ hasNotText: '发送中...' }).waitFor()
    assert.equal(await sentMessage.count(), 1)

    // A support message pushed by the service, in another accepted shape, and a text that is not JSON.
    await control({ action: 'push', content: '客服已收到', shape: 'data.message' })
    await control({ action: 'raw', text: 'plain text from the server' })
    await page.getByText('plain text from the server').waitFor()
    await page.getByText('客服已收到').waitFor()

    await saveScreenshot(page, 'chat-conversation.png')
    assert.ok(!consoleLines.some((line) => line.includes(token)), 'the token never reaches the console')
    assert.ok(consoleLines.some((line) => line.includes('[CustomerService WS]')))
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('uploads a picture first, then sends its address, and shows it', async () => {
    const { context, page, token, consoleLines } = await openChat()
    await waitFor(async () => (await authFrames()).length === 1, 'the auth frame')
    await page.locator('input[type="file"]').setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: PNG })
    await page.getByRole('button', { name: '移除' }).waitFor()
    await page.getByRole('button', { name: '发送', exact: true }).click()
    const sent = await waitFor(async () => (await framesIn()).find((frame) => frame.json.action === 'send'), 'the picture frame')
    const state = await control()
    assert.equal(state.uploads.length, 1)
    assert.deepEqual({ name: state.uploads[0].name, type: state.uploads[0].type, size: state.uploads[0].size }, { name: 'shot.png', type: 'image/png', size: PNG.length })
    assert.ok(state.uploads[0].at <= sent.at, 'the upload comes before its send frame')
    assert.deepEqual(sent.json, { action: 'send', content: state.uploads[0].url, msg_type: 'image' })
    const upload = env.requestsTo('/api/chat/uploadImage')[0]
    assert.equal(upload.headers.authorization, token)
    // The picture was checked, then shown from its checked bytes.
    await page.waitForFunction(() => {
      const image = document.querySelector('[role="log"] article img')
      return image && image.complete && image.naturalWidth === 4 && image.src.startsWith('blob:')
    })
    assert.equal(await page.getByRole('log').locator('img').count(), 1)
    assert.ok(!consoleLines.some((line) => line.includes(token)))
    await context.close()
  })

  it('opens with the newest message fully in view once the pictures near the end have their size, also after a reload', async () => {
    const { token } = await signIn()
    const upload = async (png) => {
      const form = new FormData()
      form.append('file', new Blob([png], { type: 'image/png' }), 'tall.png')
      const reply = await fetch(`${service.origin}/api/chat/uploadImage`, { method: 'POST', headers: { Authorization: token }, body: form })
      return (await reply.json()).data.url
    }
    const pictures = [await upload(greyPng(300, 420)), await upload(greyPng(280, 360))]
    const entry = (id, fields) => ({ id, user_id: 42, sender_type: 2, sender_admin_id: 7, sender_name: '平台客服', sender_avatar: '', msg_type: 'text', is_read: 1, create_time: 1717000000 + id, ...fields })
    const history = Array.from({ length: 26 }, (_, i) => entry(i + 1, { content: `第 ${i + 1} 条` }))
    history.push(entry(27, { msg_type: 'image', content: pictures[0] }), entry(28, { content: '两张图之间' }), entry(29, { sender_type: 1, msg_type: 'image', content: pictures[1] }), entry(30, { content: '最新的一条' }))
    // The pictures come well after the history has been laid out.
    await control({ history, pictureDelayMs: 900 })

    const { context, page } = await openChat('最新的一条')
    const newestInView = () =>
      page.evaluate(() => {
        const list = document.querySelector('[role="log"]')
        const newest = [...(list?.querySelectorAll('article') ?? [])].find((article) => article.textContent.startsWith('最新的一条'))
        // A picture is drawn only while it is in the list's view; one above it waits with its note.
        const boxes = [...(list?.querySelectorAll('.chat-picture') ?? [])]
        const drawn = (box) => {
          const img = box.querySelector('img')
          return !!img && img.complete && img.naturalWidth > 0
        }
        const settledBox = (box) => drawn(box) || box.querySelector('[data-status="waiting"]') !== null
        if (!newest || !list || boxes.length !== 2 || !boxes.every(settledBox) || !drawn(boxes[1])) return null
        const box = newest.getBoundingClientRect()
        const frame = list.getBoundingClientRect()
        return { inView: box.top >= frame.top && box.bottom <= frame.bottom + 0.5, below: Math.round(list.scrollHeight - list.scrollTop - list.clientHeight) }
      })
    const settled = async () => {
      const first = await waitFor(newestInView, 'the pictures loaded')
      // Two frames for what the loaded pictures change.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
      return (await newestInView()) ?? first
    }
    assert.deepEqual(await settled(), { inView: true, below: 0 })
    await page.reload()
    assert.deepEqual(await settled(), { inView: true, below: 0 })
    await saveScreenshot(page, 'chat-pictures-at-the-end.png')
    await context.close()
  })

  it('shows a placeholder with a note, not the picture, for a picture or avatar huge in pixels', async () => {
    const { token } = await signIn()
    // A PNG whose header announces 20,000 x 20,000 pixels.
    const huge = greyPng(1, 1)
    huge.writeUInt32BE(20000, 16)
    huge.writeUInt32BE(20000, 20)
    const form = new FormData()
    form.append('file', new Blob([huge], { type: 'image/png' }), 'huge.png')
    const { data } = await (await fetch(`${service.origin}/api/chat/uploadImage`, { method: 'POST', headers: { Authorization: token }, body: form })).json()
    const address = `${service.origin}${data.url}`
    const entry = (id, fields) => ({ id, user_id: 42, sender_type: 2, sender_admin_id: 7, sender_name: '平台客服', sender_avatar: '', msg_type: 'text', is_read: 1, create_time: 1717000000 + id, ...fields })
    await control({ history: [entry(1, { msg_type: 'image', content: data.url }), entry(2, { content: '头像很大', sender_avatar: address })] })
    const { context, page } = await openChat('头像很大')
    const log = page.getByRole('log')
    await log.getByRole('article').nth(0).getByRole('img', { name: '聊天图片' }).filter({ hasText: '图片尺寸过大' }).waitFor()
    await log.getByRole('img', { name: '平台客服 图片尺寸过大' }).waitFor()
    assert.equal(await log.locator('img').count(), 0)
    // One request for the address, however many places show it.
    assert.equal(env.requestsTo(data.url).length, 1)
    await saveScreenshot(page, 'chat-huge-pictures.png')
    await context.close()
  })

  it('reconnects about 1.2 s after the server closes the socket', async () => {
    const { context } = await openChat()
    await waitFor(async () => (await authFrames()).length === 1, 'the first auth frame')
    await new Promise((resolve) => setTimeout(resolve, 900))
    const closedAt = Date.now()
    await control({ action: 'close' })
    const [, second] = await waitFor(async () => {
      const frames = await authFrames()
      return frames.length >= 2 && frames
    }, 'a new auth frame')
    const waited = second.at - closedAt
    assert.ok(waited >= 1150 && waited < 4000, `reconnected after ${waited} ms`)
    await context.close()
  })

  it('sends by HTTP about 3 s later when the socket side stops answering', async () => {
    const { context, page } = await openChat()
    await waitFor(async () => (await authFrames()).length === 1, 'the auth frame')
    await control({ silent: true })
    await control({ action: 'close' })
    // The page reconnects, but the handshake is never answered.
    await waitFor(async () => (await control()).held >= 1, 'a held handshake')
    await page.locator('textarea').fill('走 HTTP 的消息')
    const sentAt = Date.now()
    await page.locator('textarea').press('Enter')
    const request = await env.requestSeen('/api/chat/send')
    assert.deepEqual(JSON.parse(request.body), { content: '走 HTTP 的消息', msg_type: 'text' })
    const waited = (await control()).sends[0].at - sentAt
    assert.ok(waited >= 2900 && waited < 6000, `sent by HTTP after ${waited} ms`)
    assert.equal((await framesIn()).filter((frame) => frame.json.action === 'send').length, 0)
    await context.close()
  })

  it('survives a refused auth and an error frame, and reconnects', async () => {
    const { context, page } = await openChat()
    await waitFor(async () => (await authFrames()).length === 1, 'the auth frame')
    await control({ action: 'error', message: '客服系统繁忙' })
    await page.getByText('客服系统繁忙').waitFor()
    await control({ refuseAuth: true })
    await control({ action: 'error' })
    // The error frame schedules a reconnect; the refused auth closes that socket and another follows.
    await waitFor(async () => (await authFrames()).length >= 3, 'two more auth frames', 15_000)
    await control({ refuseAuth: false })
    await control({ closeAfterFrames: 2 })
    await page.locator('textarea').fill('再试一次')
    await page.locator('textarea').press('Enter')
    await waitFor(async () => (await framesIn()).some((frame) => frame.json.action === 'send'), 'the send after recovery', 20_000)
    await context.close()
  })
})
