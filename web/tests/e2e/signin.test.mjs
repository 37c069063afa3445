// End-to-end: the built front end in headless Chromium against the fake service.
//
// The front end is built into a temporary folder with the API origin pointed at the fake
// service, served from a small static server, and driven through the page.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startFakeService } from '../../../tests/fake-service/server.mjs'

const webRoot = fileURLToPath(new URL('../..', import.meta.url))
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.json': 'application/json' }

function buildFrontEnd(outDir, apiOrigin) {
  const result = spawnSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir'], {
    cwd: webRoot,
    env: { ...process.env, VL_API_ORIGIN: apiOrigin },
    encoding: 'utf8',
  })
  if (result.status !== 0) throw new Error(`front-end build failed:\n${result.stdout}\n${result.stderr}`)
}

function serveFolder(root) {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)
    let file = path.join(root, pathname)
    if (!file.startsWith(root)) {
      res.writeHead(403).end()
      return
    }
    try {
      if (statSync(file).isDirectory()) file = path.join(file, 'index.html')
      const body = readFileSync(file)
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

describe('built front end against the fake service', () => {
  let service
  let staticServer
  let pageOrigin
  let browser
  let outDir

  before(async () => {
    service = await startFakeService({ port: 0 })
    outDir = mkdtempSync(path.join(tmpdir(), 'vl-web-e2e-'))
    buildFrontEnd(outDir, service.origin)
    staticServer = await serveFolder(outDir)
    pageOrigin = `http://127.0.0.1:${staticServer.address().port}`
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS })
  })

  after(async () => {
    await browser?.close()
    await new Promise((resolve) => (staticServer ? staticServer.close(resolve) : resolve()))
    await service?.close()
    if (outDir) rmSync(outDir, { recursive: true, force: true })
  })

  beforeEach(() => service.reset())

  /** A fresh page (fresh storage) that records uncaught exceptions. */
  async function openPage(hash = '') {
    const context = await browser.newContext()
    const page = await context.newPage()
    const pageErrors = []
    page.on('pageerror', (error) => pageErrors.push(error))
    await page.goto(`${pageOrigin}/${hash}`)
    return { context, page, pageErrors }
  }

  /** The text input that edits a form member (the attribute may sit on the input or on its field block). */
  const field = (page, key) => page.locator(`input[data-clear-key="${key}"], [data-clear-key="${key}"] input`).first()

  const requestsTo = (pathname) => service.requests().filter((entry) => entry.path === pathname && entry.method !== 'OPTIONS')

  /** Waits until the fake service has seen a request that matches. */
  async function requestSeen(pathname, matches = () => true) {
    for (let attempt = 0; attempt < 200; attempt += 1) {
      const found = requestsTo(pathname).find(matches)
      if (found) return found
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    assert.fail(`no matching request to ${pathname}`)
  }

  it('boots, shows the service name and sends the fixed headers without a token', async () => {
    const { context, page, pageErrors } = await openPage()
    await page.getByRole('heading', { name: '维洛测试工作台' }).waitFor()
    assert.equal(await page.locator('.desktop-sidebar-menu__item').count(), 7)
    assert.equal(await page.locator('.desktop-page-rail__secondary').textContent(), '未登录')

    const [info] = requestsTo('/api/system/info')
    assert.ok(info, 'system info was requested')
    assert.equal(info.headers['x-requested-with'], 'XMLHttpRequest')
    assert.equal(info.headers.origin, pageOrigin)
    assert.equal(info.headers.authorization, undefined)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  for (const captcha of ['image', 'json']) {
    it(`signs in through the direct captcha request (${captcha} reply) and stores the identity records`, async () => {
      service.setScenario({ captcha })
      const { context, page, pageErrors } = await openPage()
      await page.getByRole('button', { name: '个人中心' }).click()
      await page.locator('img[alt="验证码"]').waitFor()
      const [captchaRequest] = requestsTo('/api/auth/captchaImage')
      assert.equal(captchaRequest.headers['x-requested-with'], 'XMLHttpRequest')
      assert.equal(captchaRequest.headers.authorization, undefined)

      await field(page, 'phone').fill('13800138000')
      await field(page, 'password').fill('abc123')
      await field(page, 'code').fill('ab12')
      await page.getByRole('button', { name: '登录', exact: true }).click()
      // The success notice follows the last write of a sign-in, the binding record.
      await page.getByText('绑定信息已保存').waitFor()

      const [loginRequest] = requestsTo('/api/auth/login')
      const sent = JSON.parse(loginRequest.body)
      assert.deepEqual(Object.keys(sent), ['phone', 'password', 'code', 'captcha_key'])
      assert.deepEqual({ phone: sent.phone, password: sent.password, code: sent.code }, { phone: '13800138000', password: 'abc123', code: 'ab12' })
      assert.match(sent.captcha_key, /^cap-/)
      assert.equal(loginRequest.headers['content-type'], 'application/json')
      assert.equal(loginRequest.headers['x-requested-with'], 'XMLHttpRequest')

      const stored = await page.evaluate(() => ({
        token: localStorage.getItem('token'),
        user: localStorage.getItem('user'),
        binding: localStorage.getItem('vl-system-overview-binding'),
        accounts: localStorage.getItem('vl-system-overview-accounts'),
      }))
      assert.match(stored.token, /^fake-token-\d+$/)
      assert.deepEqual(JSON.parse(stored.user), { id: 42, nickname: '测试会员', phone: '13800138000', agent_level: 1, invite_code: 'INV778' })
      const binding = JSON.parse(stored.binding)
      assert.deepEqual(Object.keys(binding), ['phone', 'safeCode', 'updatedAt'])
      assert.equal(binding.phone, '13800138000')
      assert.match(binding.safeCode, /^pbkdf2-sha256\$\d+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$/)
      assert.ok(!stored.binding.includes('abc123'), 'the password is not stored')
      assert.ok(!stored.accounts.includes('abc123'), 'remembered logins hold no password')
      const [remembered] = JSON.parse(stored.accounts)
      assert.deepEqual(
        { phone: remembered.phone, inviteCode: remembered.inviteCode, code: remembered.code, rememberPassword: remembered.rememberPassword },
        { phone: '13800138000', inviteCode: 'INV778', code: 'ab12', rememberPassword: false },
      )

      // The page reacts to the sign-in: the rail shows the member, the share block appears for an
      // agent, and the next service request carries the raw token.
      await page.locator('.desktop-page-rail__secondary', { hasText: '138****8000' }).waitFor()
      await page.locator('.desktop-share-support').waitFor()
      await page.waitForFunction(() => document.querySelector('.desktop-share-support__qr img') !== null)
      await requestSeen('/api/home/overview', (entry) => entry.headers.authorization === stored.token)
      assert.deepEqual(pageErrors, [])
      await context.close()
    })
  }

  // scenario, heading shown, toast expected (null: none)
  for (const [scenario, heading, toast] of [
    ['non-json', 'VL 工作台', '请求失败'],
    ['http-500-body', 'VL 工作台', '服务器开小差了'],
    ['http-500-empty', 'VL 工作台', null],
    ['slow', '维洛测试工作台', null],
  ]) {
    it(`keeps working when the system info answers "${scenario}"`, async () => {
      service.setScenario({ name: scenario, path: '/api/system/info', delayMs: 800 })
      const { context, page, pageErrors } = await openPage('#/overview')
      await page.getByRole('heading', { name: heading }).waitFor()
      if (toast) await page.locator('.van-toast', { hasText: toast }).waitFor()
      await page.locator('img[alt="验证码"]').waitFor()
      await page.getByRole('button', { name: '首页' }).click()
      assert.equal(await page.locator('.desktop-sidebar-menu__item--active').textContent(), '首页')
      assert.deepEqual(pageErrors, [])
      await context.close()
    })
  }
})
