// End-to-end: the desktop layout, the sign-in popup and the personal centre in headless Chromium
// against the fake service, at the main window's start size.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { FAKE_CAPTCHA_CODE } from '../../../tests/fake-service/server.mjs'
import { field, saveScreenshot, startEnvironment } from './harness.mjs'

const WINDOW = { width: 1440, height: 920 }
const PHONE = '13800138000'

describe('desktop layout, sign-in popup and personal centre', () => {
  let env

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await env?.close()
  })

  beforeEach(() => env.service.reset())

  const openPage = (hash = '', options = {}) => env.openPage(hash, { viewport: WINDOW, ...options })
  const bindPopup = (page) => page.locator('.system-overview-bind-popup')
  const activeMenu = (page) => page.locator('.desktop-sidebar-menu__item--active')
  const captchaRequests = () => env.requestsTo('/api/auth/captchaImage').length

  async function openSignInFromMenu(page) {
    await page.getByRole('button', { name: '个人中心' }).click()
    await bindPopup(page).locator('img[alt="验证码"]').waitFor()
  }

  async function signIn(page, code = FAKE_CAPTCHA_CODE) {
    await field(page, 'phone').fill(PHONE)
    await field(page, 'password').fill('abc123')
    await field(page, 'code').fill(code)
    await bindPopup(page).getByRole('button', { name: '登录', exact: true }).click()
  }

  async function expectSignedIn(page) {
    await page.locator('.desktop-page-rail__secondary', { hasText: '138****8000' }).waitFor()
    await page.locator('.desktop-page-rail__invite', { hasText: '邀请码: INV778' }).waitFor()
    await page.locator('[data-counter="subordinates"]', { hasText: '2' }).waitFor()
    await page.locator('[data-counter="accounts"]', { hasText: '5' }).waitFor()
    const members = page.locator('.overview-page__member-name')
    await members.first().waitFor()
    assert.deepEqual(await members.allTextContents(), ['小红', '未命名下级'])
    assert.equal(await page.locator('.overview-page__level').textContent().then((text) => text.trim()), '高级代理')
  }

  it('starts on the home route with the rail; an unknown path ends there too', async () => {
    const { context, page, pageErrors } = await openPage()
    await page.getByRole('heading', { name: '维洛测试工作台' }).waitFor()
    await activeMenu(page).filter({ hasText: '首页' }).waitFor()
    assert.equal(new URL(page.url()).hash, '#/')
    const rail = await page.locator('.desktop-page-rail').boundingBox()
    assert.equal(rail.width, 320)
    assert.equal(await page.locator('.desktop-page-rail__secondary').textContent(), '未登录')
    await saveScreenshot(page, 'home.png')

    await page.goto(`${env.pageOrigin}/#/no-such-page`)
    await page.waitForURL((url) => url.hash === '#/')
    await activeMenu(page).filter({ hasText: '首页' }).waitFor()
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('signs in from "个人中心": a wrong captcha shows the service message and a fresh captcha, the right one shows the team', async () => {
    const { context, page, pageErrors } = await openPage()
    await openSignInFromMenu(page)
    // The popup may show before the address reports the new route.
    await page.waitForURL((url) => url.hash === '#/overview')
    await activeMenu(page).filter({ hasText: '个人中心' }).waitFor()
    assert.equal(await bindPopup(page).locator('.account-popup__title').textContent(), '登录')
    assert.equal(captchaRequests(), 1)
    await saveScreenshot(page, 'sign-in-popup.png')

    const firstCaptcha = await bindPopup(page).locator('img[alt="验证码"]').getAttribute('src')
    await signIn(page, 'zz99')
    await page.locator('.van-toast', { hasText: '验证码错误' }).waitFor()
    await page.waitForFunction(
      (previous) => document.querySelector('.system-overview-bind-popup img[alt="验证码"]')?.getAttribute('src') !== previous,
      firstCaptcha,
    )
    assert.equal(captchaRequests(), 2)
    assert.equal(await field(page, 'code').inputValue(), '', 'the captcha text is emptied for the new picture')
    assert.ok(await bindPopup(page).isVisible(), 'the popup stays open')

    await field(page, 'code').fill(FAKE_CAPTCHA_CODE)
    await bindPopup(page).getByRole('button', { name: '登录', exact: true }).click()
    await bindPopup(page).waitFor({ state: 'hidden' })
    await expectSignedIn(page)
    const [agentInfo] = env.requestsTo('/api/agent/info')
    assert.match(agentInfo.headers.authorization, /^fake-token-\d+$/)
    assert.deepEqual(env.requestsTo('/api/agent/subordinates').map((entry) => entry.query), [{ page: '1', limit: '20' }])
    await saveScreenshot(page, 'personal-centre.png')

    // The personal centre fits the content column of the start window.
    const view = await page.locator('.overview-page').boundingBox()
    assert.ok(view.x + view.width <= WINDOW.width, 'the personal centre is not cut off on the right')

    // Reloading keeps the member signed in.
    await page.reload()
    await expectSignedIn(page)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('signs out only after confirmation', async () => {
    const { context, page, pageErrors } = await openPage()
    await openSignInFromMenu(page)
    await signIn(page)
    await expectSignedIn(page)

    await page.getByTitle('退出账号').click()
    const question = page.locator('.van-dialog', { hasText: '确定要退出当前账号吗？' })
    await question.getByRole('button', { name: '取消' }).click()
    await question.waitFor({ state: 'hidden' })
    assert.ok(await page.evaluate(() => localStorage.getItem('token')), 'cancelling keeps the token')

    await page.getByTitle('退出账号').click()
    await question.getByRole('button', { name: '确认' }).click()
    await page.locator('.desktop-page-rail__secondary', { hasText: '未登录' }).waitFor()
    await page.getByRole('button', { name: '未登录，点击绑定' }).waitFor()
    await page.getByText('暂无直属下级').waitFor()
    assert.equal(await page.locator('[data-counter="subordinates"]').textContent(), '--')
    assert.equal(await page.getByTitle('退出账号').count(), 0)
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('a missing-token reply on another view leads, after "去绑定", to the personal centre with the sign-in popup open once', async () => {
    env.service.setScenario({ name: 'code-401' })
    const { context, page, pageErrors } = await openPage('#/script', {
      initScript: () => localStorage.setItem('token', 'stale-token'),
    })
    const prompt = page.locator('.van-dialog', { hasText: '您未绑定手机号，是否绑定手机号？' })
    // The settings request of the start fails first and asks at once; the layout's own requests
    // (system info, the day's overview) follow and fail too, while that one question stays.
    await prompt.waitFor()
    for (let waited = 0; env.requestsTo('/api/home/overview').length === 0 && waited < 10_000; waited += 100) await page.waitForTimeout(100)
    await page.waitForLoadState('networkidle')
    assert.ok(env.requestsTo('/api/home/overview').length >= 1)
    assert.equal(await page.locator('.van-dialog:visible').count(), 1)
    assert.equal(new URL(page.url()).hash, '#/script')

    env.service.setScenario({ name: 'success' })
    await prompt.getByRole('button', { name: '去绑定' }).click()
    await bindPopup(page).locator('img[alt="验证码"]').waitFor()
    await page.waitForLoadState('networkidle')
    await page.waitForURL((url) => url.hash === '#/overview')
    assert.equal(await page.locator('.system-overview-bind-popup:visible').count(), 1)
    assert.equal(captchaRequests(), 1, 'the popup was opened once')
    assert.deepEqual(pageErrors, [])
    await context.close()
  })
})
