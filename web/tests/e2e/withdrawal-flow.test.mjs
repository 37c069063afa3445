// End-to-end: the withdrawal page in headless Chromium against the fake service. A WeChat request
// with a receipt picture goes through; the payee, method and picture come back from the page's
// own storage on the next visit; the upload's reply forms and a refused request show as the
// member sees them.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { saveScreenshot, startEnvironment } from './harness.mjs'

const WINDOW = { width: 1440, height: 920 }
// A 2 x 2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64')

describe('withdrawal page', () => {
  let env

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await env?.close()
  })

  beforeEach(async () => {
    await fetch(`${env.service.origin}/__control/reset`, { method: 'POST' })
  })

  const control = (input) => fetch(`${env.service.origin}/__control/area/withdrawal`, { method: 'POST', body: JSON.stringify(input) })

  /** Opens the withdrawal page for a signed-in member (the fake service answers it for any token). */
  async function openWithdrawal(context) {
    await context.addInitScript(() => {
      localStorage.setItem('token', 'e2e-member')
      localStorage.setItem('user', JSON.stringify({ phone: '13800138000' }))
    })
    const page = await context.newPage()
    const pageErrors = []
    page.on('pageerror', (error) => pageErrors.push(error))
    await page.goto(`${env.pageOrigin}/#/earnings/withdraw`)
    // the view, and the draft read of its start, which refills the form when it lands
    await page.locator('.withdrawal-page[data-draft-filled="true"] .withdrawal-view').waitFor()
    return { page, pageErrors }
  }

  const toast = (page, text) => page.locator('.van-toast', { hasText: text })

  async function uploadReceipt(page, name = 'receipt.png') {
    await page.locator('.image-uploader__input').setInputFiles({ name, mimeType: 'image/png', buffer: PNG })
  }

  it('sends a WeChat request with a receipt picture and remembers the payee for the next visit', async () => {
    const context = await env.browser.newContext({ viewport: WINDOW })
    const { page, pageErrors } = await openWithdrawal(context)
    assert.equal(await page.locator('.withdrawal-view__balance').textContent(), '￥1280.50')

    await page.locator('[data-field="method"]').selectOption('wechat')
    await page.locator('[data-field="realName"]').fill('李四')
    await page.locator('[data-field="amount"]').fill('100')
    await uploadReceipt(page)
    // The preview stands for the address the service gave; the engine gets the checked bytes.
    const preview = page.locator('.image-uploader__preview')
    await preview.waitFor()
    const pictureUrl = await preview.getAttribute('data-picture')
    assert.match(pictureUrl, /^http:\/\/127\.0\.0\.1:\d+\/uploads\/receipt-1\.png$/)
    await page.waitForFunction(() => document.querySelector('img.image-uploader__image')?.naturalWidth === 2)
    assert.match(await page.locator('img.image-uploader__image').getAttribute('src'), /^blob:/)
    await saveScreenshot(page, 'withdrawal-form.png')

    await page.getByRole('button', { name: '申请提现' }).click()
    const dialog = page.locator('.withdrawal-confirm')
    await dialog.waitFor()
    assert.deepEqual(await dialog.locator('.withdrawal-confirm__value').allTextContents(), ['￥100.00', '微信', '李四', '已上传 1 张', '￥0.60', '￥99.40'])
    await saveScreenshot(page, 'withdrawal-confirm.png')
    await page.getByRole('button', { name: '确认提现' }).click()
    await toast(page, '提现申请已提交').waitFor()

    const sent = await env.requestSeen('/api/wallet/withdraw')
    assert.equal(sent.body, JSON.stringify({ amount: '100', pay_type: 'wechat', real_name: '李四', pay_account: '', pay_qrcode: pictureUrl }))
    // the new request heads the list and the balance follows
    const firstRow = page.locator('.withdrawal-view__record').first()
    await page.waitForFunction(() => document.querySelector('.withdrawal-view__balance')?.textContent === '￥1180.50')
    assert.match(await firstRow.textContent(), /微信.*李四.*￥100\.00.*待审核/)
    assert.equal(await page.locator('[data-field="amount"]').inputValue(), '')
    await saveScreenshot(page, 'withdrawal-submitted.png')

    // the next visit (same storage) fills the payee, method and picture in again
    await page.close()
    const again = await openWithdrawal(context)
    await again.page.waitForFunction(() => document.querySelector('img.image-uploader__image')?.naturalWidth === 2)
    assert.equal(await again.page.locator('[data-field="method"]').inputValue(), 'wechat')
    assert.equal(await again.page.locator('[data-field="realName"]').inputValue(), '李四')
    assert.equal(await again.page.locator('.image-uploader__preview').getAttribute('data-picture'), pictureUrl)
    const copies = await again.page.evaluate(() => JSON.parse(localStorage.getItem('vl-withdrawal-form-draft')))
    // one copy per member: texts only, and whose they are
    assert.equal(copies.length, 1)
    assert.deepEqual(Object.keys(copies[0]), ['method', 'realName', 'contact', 'updatedAt', 'phone'])
    assert.equal(copies[0].phone, '13800138000')
    assert.deepEqual([...pageErrors, ...again.pageErrors], [])
    await context.close()
  })

  it('stores a path-only upload as it came and shows it from the API origin; code "0" as text fails', async () => {
    const context = await env.browser.newContext({ viewport: WINDOW })
    const { page } = await openWithdrawal(context)
    await page.locator('[data-field="method"]').selectOption('wechat')

    await control({ uploadReply: 'code-text' })
    await uploadReceipt(page)
    await toast(page, '上传失败').waitFor()
    assert.equal(await page.locator('.image-uploader__image').count(), 0)

    await control({ uploadReply: 'path' })
    await uploadReceipt(page)
    // Kept as it came (a path); the picture itself comes from the API origin, checked.
    await page.waitForFunction(() => document.querySelector('img.image-uploader__image')?.naturalWidth === 2)
    assert.equal(await page.locator('.image-uploader__preview').getAttribute('data-picture'), '/uploads/receipt-2.png')
    await context.close()
  })

  it('keeps a 503 unknown past a same-amount request made earlier elsewhere, until its own is listed', async () => {
    // the service takes the request only when the test releases it
    await control({ withdrawReply: 'unavailable', applyAfterMs: 100_000 })
    const context = await env.browser.newContext({ viewport: WINDOW })
    const { page, pageErrors } = await openWithdrawal(context)
    await page.locator('[data-field="method"]').selectOption('alipay')
    await page.locator('[data-field="realName"]').fill('赵六')
    await page.locator('[data-field="contact"]').fill('zl@pay.cn')
    await page.locator('[data-field="amount"]').fill('120')
    await page.getByRole('button', { name: '申请提现' }).click()
    await page.getByRole('button', { name: '确认提现' }).click()
    const notice = page.locator('.withdrawal-view__unknown-text')
    await notice.waitFor()
    assert.match(await notice.textContent(), /上一笔提现（¥120，支付宝，\d\d:\d\d）结果未知/)
    // the service's clock was read from the date of the wallet reply just before the send
    const [kept] = (await page.evaluate(() => JSON.parse(localStorage.getItem('vl-withdrawal-unknown'))))[0].requests
    assert.ok(Math.abs(kept.clock.offsetMs) < 5_000, JSON.stringify(kept))

    // Another device's request of the same amount, made two minutes ago, shows up only now.
    await control({ listRequest: { amount: 120, pay_type: 'alipay', real_name: '赵六', pay_account: 'other@pay.cn', createdAgoMs: 120_000 } })
    const rows = page.locator('.withdrawal-view__record', { hasText: '赵六' })
    await page.waitForFunction(() => [...document.querySelectorAll('.withdrawal-view__record')].filter((row) => row.textContent.includes('赵六')).length === 1)
    assert.ok(await notice.isVisible())
    assert.equal(await page.locator('[data-field="amount"]').inputValue(), '120')

    // The service takes the request itself; the next check settles it and empties the amount.
    await control({ releaseHeld: 1 })
    await toast(page, '上一笔提现已提交成功').waitFor({ timeout: 40_000 })
    assert.equal(await rows.count(), 2)
    assert.equal(await notice.count(), 0)
    assert.equal(await page.locator('[data-field="amount"]').inputValue(), '')
    await page.getByRole('button', { name: '申请提现' }).click()
    await page.locator('.withdrawal-view__error', { hasText: '请输入提现金额' }).waitFor()
    const state = await (await fetch(`${env.service.origin}/__control/area/withdrawal`)).json()
    assert.equal(state.accepted.length, 1)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('shows the service message of a refused request and the detail of a refused one', async () => {
    await control({ withdrawReply: 'reject', rejectMessage: '提现申请被拒绝：今日次数已用完' })
    const context = await env.browser.newContext({ viewport: WINDOW })
    const { page } = await openWithdrawal(context)
    await page.locator('[data-field="method"]').selectOption('alipay')
    await page.locator('[data-field="realName"]').fill('王五')
    await page.locator('[data-field="contact"]').fill('ww@pay.cn')
    await page.locator('[data-field="amount"]').fill('200')
    await page.getByRole('button', { name: '申请提现' }).click()
    await page.getByRole('button', { name: '确认提现' }).click()
    await toast(page, '提现申请被拒绝：今日次数已用完').first().waitFor()
    assert.ok(await page.locator('.withdrawal-confirm').isVisible())
    await page.getByRole('button', { name: '关闭提现确认弹窗' }).click()

    await page.locator('.withdrawal-view__record').first().click()
    const detail = page.locator('.withdrawal-detail')
    await detail.waitFor()
    assert.match(await detail.textContent(), /拒绝原因\s*收款账号与实名信息不一致/)
    await saveScreenshot(page, 'withdrawal-detail.png')
    await context.close()
  })
})
