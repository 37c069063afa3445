// End-to-end: the streaming accounts view in headless Chromium against the fake service, signed in
// with a token the service issued.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { FAKE_CAPTCHA_CODE } from '../../../tests/fake-service/server.mjs'
import { saveScreenshot, startEnvironment } from './harness.mjs'

const WINDOW = { width: 1280, height: 850 }

describe('streaming accounts against the fake service', () => {
  let env

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await env?.close()
  })

  beforeEach(() => env.service.reset())

  /** Signs in at the service (captcha, then login) and returns the issued token. */
  async function issueToken() {
    env.service.setScenario({ captcha: 'json' })
    const captcha = await (await fetch(`${env.service.origin}/api/auth/captchaImage`)).json()
    const login = await (
      await fetch(`${env.service.origin}/api/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ phone: '13800138000', password: 'abc123', code: FAKE_CAPTCHA_CODE, captcha_key: captcha.data.captcha_key }),
      })
    ).json()
    env.service.setScenario({ captcha: 'image' })
    return login.data.token
  }

  async function openAccounts(viewport = WINDOW) {
    const token = await issueToken()
    const opened = await env.openPage('#/accounts', { viewport, initScript: `localStorage.setItem('token', ${JSON.stringify(token)})` })
    await opened.page.locator('.accounts-page__card').first().waitFor()
    return { ...opened, token }
  }

  const cards = (page) => page.locator('.accounts-page__card')
  const footer = (page) => page.locator('.accounts-page__footer')
  const toast = (page, text) => page.locator('.van-toast', { hasText: text })
  const accountRequests = () => env.requestsTo('/api/streaming/myAccounts')
  const pagesAsked = () => accountRequests().map((entry) => Number(entry.query.page))
  const scrollToEnd = (page) =>
    page.locator('.accounts-page__stage').evaluate((stage) => {
      stage.scrollTop = stage.scrollHeight
    })
  const settle = (ms = 400) => new Promise((resolve) => setTimeout(resolve, ms))

  it('loads 14 accounts as 6, 6 and 2 while scrolling, then "已加载全部账号" and nothing more', async () => {
    const { context, page, pageErrors, token } = await openAccounts()
    assert.equal(await cards(page).count(), 6)
    assert.equal(await footer(page).textContent(), '下拉可继续加载更多账号')
    assert.equal(accountRequests().at(-1).headers.authorization, token)
    await saveScreenshot(page, 'accounts-1280.png')

    const before = accountRequests().length
    await scrollToEnd(page)
    await page.waitForFunction(() => document.querySelectorAll('.accounts-page__card').length === 12)
    await scrollToEnd(page)
    await page.waitForFunction(() => document.querySelectorAll('.accounts-page__card').length === 14)
    await footer(page).filter({ hasText: '已加载全部账号' }).waitFor()
    await scrollToEnd(page)
    await page.locator('.accounts-page__stage').evaluate((stage) => stage.dispatchEvent(new Event('scroll')))
    await settle()
    const asked = accountRequests().slice(before - 1)
    assert.deepEqual(
      asked.map((entry) => entry.query),
      [1, 2, 3].map((n) => ({ page: String(n), limit: '6' })),
    )
    assert.match(await page.locator('.accounts-page__line').textContent(), /当前共 14 个已加载账号/)

    // The empty part of a card opens the live feed.
    await cards(page).first().locator('.accounts-page__activated').click()
    await page.waitForURL((url) => url.hash === '#/script')
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  // window width → card columns
  for (const [width, columns] of [
    [1280, 1],
    [1360, 2],
    [1979, 2],
    [1980, 3],
  ]) {
    it(`shows ${columns} card column(s) in a ${width} px window`, async () => {
      const { context, page } = await openAccounts({ width, height: 900 })
      const counted = await page
        .locator('.accounts-page__grid')
        .evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length)
      assert.equal(counted, columns)
      if (width !== 1979) await saveScreenshot(page, `accounts-${width}.png`)
      await context.close()
    })
  }

  it('activates two codes, says so and reloads from page 1; an invalid code keeps the dialog and its codes', async () => {
    const { context, page, pageErrors } = await openAccounts()
    const dialog = page.locator('.accounts-add-dialog__body')
    const inputs = dialog.locator('input')
    await page.getByRole('button', { name: '激活推流账号' }).click()
    await dialog.waitFor()
    assert.equal(await inputs.count(), 1)
    await inputs.nth(0).fill('VL-0001')
    assert.equal(await inputs.count(), 2)
    await inputs.nth(1).fill('BAD-02')
    assert.equal(await inputs.count(), 3)
    await saveScreenshot(page, 'accounts-activation.png')

    await dialog.getByRole('button', { name: '确认激活' }).click()
    await toast(page, '激活码无效：BAD-02').waitFor()
    assert.ok(await dialog.isVisible(), 'the dialog stays open')
    assert.deepEqual(await inputs.evaluateAll((list) => list.map((input) => input.value)), ['VL-0001', 'BAD-02', ''])

    const before = accountRequests().length
    await inputs.nth(1).fill('VL-0002')
    await dialog.getByRole('button', { name: '确认激活' }).click()
    await toast(page, '已激活 2 个推流账号').waitFor()
    await dialog.waitFor({ state: 'hidden' })
    const activations = env.requestsTo('/api/streaming/activate')
    assert.deepEqual(
      activations.map((entry) => JSON.parse(entry.body)),
      [{ activation_codes: ['VL-0001', 'BAD-02'] }, { activation_codes: ['VL-0001', 'VL-0002'] }],
    )
    // The list before held six accounts too: wait for the new ones, which come first in the service's list.
    await page.waitForFunction(() => document.querySelector('.accounts-page__card')?.getAttribute('data-account-id') === '5001')
    assert.match(await page.locator('.accounts-page__line').textContent(), /当前共 6 个已加载账号/)
    assert.deepEqual(pagesAsked().slice(before), [1])
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('batch "停用" sends status 2 with the ticked ids in list order, then nothing stays ticked', async () => {
    const { context, page, pageErrors } = await openAccounts()
    const tickBox = (id) => page.locator(`.accounts-page__card[data-account-id="${id}"] input[type="checkbox"]`)
    assert.ok(await tickBox(1004).isDisabled(), 'an expired account cannot be ticked')
    await tickBox(1003).check()
    await tickBox(1001).check()
    assert.equal(new URL(page.url()).hash, '#/accounts', 'ticking does not navigate')

    await page.getByRole('button', { name: '批量修改' }).click()
    const dialog = page.locator('.accounts-batch-dialog')
    await dialog.waitFor()
    assert.equal(await dialog.locator('.accounts-batch-dialog__count').textContent(), '2')
    await dialog.locator('select').selectOption('2')
    await saveScreenshot(page, 'accounts-batch.png')
    const before = accountRequests().length
    await dialog.getByRole('button', { name: '确认修改' }).click()
    await toast(page, '批量修改成功').waitFor()

    const [change] = env.requestsTo('/api/streaming/batchModify')
    assert.deepEqual(JSON.parse(change.body), { ids: [1001, 1003], status: 2 })
    // The cards before were there too: wait for the reloaded list, which shows the new status.
    await page.locator('.accounts-page__card[data-account-id="1001"] .accounts-page__status', { hasText: '禁用' }).waitFor()
    assert.deepEqual(pagesAsked().slice(before), [1])
    assert.equal(await page.locator('.accounts-page__check-box--ticked').count(), 0)
    assert.equal(await page.locator('.accounts-page__card input:checked').count(), 0)
    const stored = await (await fetch(`${env.service.origin}/__control/area/accounts`)).json()
    assert.deepEqual(
      stored.accounts.filter((account) => [1001, 1003].includes(account.id)).map((account) => account.status),
      [2, 2],
    )
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('the second click of a double click on 确认修改 never reaches the card under the closed dialog', async () => {
    const { context, page, pageErrors } = await openAccounts()
    await page.locator('.accounts-page__card[data-account-id="1001"] input[type="checkbox"]').check()
    await page.getByRole('button', { name: '批量修改' }).click()
    const dialog = page.locator('.accounts-batch-dialog')
    await dialog.waitFor()
    await dialog.locator('select').selectOption('2')
    const confirm = await dialog.getByRole('button', { name: '确认修改' }).boundingBox()
    const x = confirm.x + confirm.width / 2
    const y = confirm.y + confirm.height / 2
    // The first click confirms; the dialog closes and the reloaded list stands under the pointer
    // before the second click of the double click lands there.
    await page.mouse.click(x, y)
    await page.locator('.accounts-page__card[data-account-id="1001"] .accounts-page__status', { hasText: '禁用' }).waitFor()
    await dialog.waitFor({ state: 'hidden' })
    assert.ok(
      await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('.accounts-page__card'), [x, y]),
      'a card lies under the closed dialog',
    )
    await page.mouse.down({ clickCount: 2 })
    await page.mouse.up({ clickCount: 2 })
    // Two frames after the clicks were handled, any opening they caused has begun.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    assert.equal(new URL(page.url()).hash, '#/accounts', 'the card under the dialog did not open 推流状态')
    assert.equal(env.requestsTo('/api/streaming/batchModify').length, 1)
    assert.equal(env.requestsTo('/api/live/list').length, 0)

    // A single click on the card still opens the feed.
    await page.mouse.click(x, y)
    await page.waitForURL((url) => url.hash === '#/script')
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('one-key enable sends no body and reloads from page 1; a double click sends one request', async () => {
    const { context, page, pageErrors } = await openAccounts()
    await scrollToEnd(page)
    await page.waitForFunction(() => document.querySelectorAll('.accounts-page__card').length === 12)
    const before = accountRequests().length
    await page.getByRole('button', { name: '一键启用' }).dblclick()
    await toast(page, '已一键启用当前账号').waitFor()
    assert.equal(env.requestsTo('/api/streaming/batchEnable').length, 1)
    const [enable] = env.requestsTo('/api/streaming/batchEnable')
    assert.equal(enable.body, null)
    assert.equal(enable.headers['content-length'] ?? '0', '0')
    await page.waitForFunction(() => document.querySelectorAll('.accounts-page__card').length === 6)
    assert.deepEqual(pagesAsked().slice(before), [1])
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  // button, its request, the toast of a success
  for (const [name, path, done] of [
    ['一键启用', '/api/streaming/batchEnable', '已一键启用当前账号'],
    ['一键停用', '/api/streaming/batchDisable', '已一键停用当前账号'],
  ]) {
    it(`a double click on ${name} whose first request is answered before the second click sends one request`, async () => {
      const { context, page, pageErrors } = await openAccounts()
      const box = await page.getByRole('button', { name }).boundingBox()
      const x = box.x + box.width / 2
      const y = box.y + box.height / 2
      // The button can be pressed: the list is shown and no request of the button is on its way.
      const pressable = () =>
        page.waitForFunction((text) => {
          const button = [...document.querySelectorAll('.accounts-page__tool')].find((candidate) => candidate.textContent.trim() === text)
          return !!button && !button.disabled && !document.querySelector('.accounts-content__state')
        }, name)
      await page.mouse.click(x, y)
      await toast(page, done).waitFor()
      await pressable()
      // The second click of the double click lands on the button of the reloaded list.
      await page.mouse.down({ clickCount: 2 })
      await page.mouse.up({ clickCount: 2 })
      await pressable()
      // A new press later is a press again: its request is the second, so none went between.
      await page.mouse.click(x, y)
      await env.requestSeen(path, (entry) => env.requestsTo(path).indexOf(entry) === 1)
      await pressable()
      assert.equal(env.requestsTo(path).length, 2)
      assert.deepEqual(pageErrors, [])
      await context.close()
    })
  }
})
