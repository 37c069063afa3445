// End-to-end: the built front end in headless Chromium against the fake service.
//
// The front end is built into a temporary folder with the API origin pointed at the fake
// service, served from a small static server, and driven through the page.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { field, startEnvironment } from './harness.mjs'

describe('built front end against the fake service', () => {
  let env
  let service
  let pageOrigin

  before(async () => {
    env = await startEnvironment()
    service = env.service
    pageOrigin = env.pageOrigin
  })

  after(async () => {
    await env?.close()
  })

  beforeEach(() => service.reset())

  const openPage = (hash) => env.openPage(hash)
  const requestsTo = (pathname) => env.requestsTo(pathname)
  const requestSeen = (pathname, matches) => env.requestSeen(pathname, matches)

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

  // captcha reply, how the member signs in: the confirming button, or Enter in the captcha field
  for (const [captcha, how] of [
    ['image', 'click'],
    ['json', 'Enter'],
  ]) {
    it(`signs in through the direct captcha request (${captcha} reply, ${how}) and stores the identity records`, async () => {
      service.setScenario({ captcha })
      const { context, page, pageErrors } = await openPage()
      await page.getByRole('button', { name: '个人中心' }).click()
      // Signed out, the personal centre opens with the sign-in popup on it.
      await page.locator('.system-overview-bind-popup img[alt="验证码"]').waitFor()
      const [captchaRequest] = requestsTo('/api/auth/captchaImage')
      assert.equal(captchaRequest.headers['x-requested-with'], 'XMLHttpRequest')
      assert.equal(captchaRequest.headers.authorization, undefined)

      await field(page, 'phone').fill('13800138000')
      await field(page, 'password').fill('abc123')
      await field(page, 'code').fill('ab12')
      if (how === 'Enter') await field(page, 'code').press('Enter')
      else await page.getByRole('button', { name: '登录', exact: true }).click()
      // The success notice follows the last write of a sign-in, the binding record.
      await page.getByText('绑定信息已保存').waitFor()

      const [loginRequest, ...more] = requestsTo('/api/auth/login')
      assert.equal(more.length, 0)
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

  it('a token the service forgot asks the sign-in question once, and never over the sign-in popup', async () => {
    const { context, page, pageErrors } = await env.openPage('#/accounts', {
      initScript: () => {
        localStorage.setItem('token', 'forgotten-token')
        localStorage.setItem('user', JSON.stringify({ phone: '13800138000' }))
      },
    })
    const prompt = page.locator('.van-dialog', { hasText: '您未绑定手机号，是否绑定手机号？' })
    await prompt.waitFor()
    // The personal centre's own requests fail too, the team's answer after the popup is open.
    service.setScenario({ name: 'slow', path: '/api/agent/info', delayMs: 800 })
    await prompt.getByRole('button', { name: '去绑定' }).click()
    await page.locator('.system-overview-bind-popup img[alt="验证码"]').waitFor()
    await requestSeen('/api/agent/info')
    await page.waitForLoadState('networkidle')
    assert.equal(await page.locator('.van-dialog:visible').count(), 0)
    assert.equal(await page.locator('.system-overview-bind-popup:visible').count(), 1)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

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
      await page.getByRole('button', { name: '未登录，点击绑定' }).click()
      await page.locator('.system-overview-bind-popup img[alt="验证码"]').waitFor()
      await page.getByRole('button', { name: '关闭登录弹窗' }).click()
      await page.getByRole('button', { name: '首页' }).click()
      // The rail follows the route once the navigation has finished.
      await page.locator('.desktop-sidebar-menu__item--active', { hasText: '首页' }).waitFor()
      assert.equal(await page.locator('.desktop-sidebar-menu__item--active').textContent(), '首页')
      assert.deepEqual(pageErrors, [])
      await context.close()
    })
  }
})
