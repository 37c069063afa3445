// End-to-end: the earnings overview, the earnings records and the withdrawal records in headless
// Chromium against the fake service: exact list queries, the pager walk, and a later entry of the
// kept records page with another streaming account.
import { after, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { saveScreenshot, startEnvironment } from './harness.mjs'

const WINDOW = { width: 1440, height: 920 }

describe('earnings and withdrawal records', () => {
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

  /**
   * Opens a route for a signed-in member (the fake service answers these paths for any token) and
   * records the query text of every request to the given API paths, in order.
   */
  async function open(hash, paths) {
    const context = await env.browser.newContext({ viewport: WINDOW })
    await context.addInitScript(() => localStorage.setItem('token', 'e2e-member'))
    const page = await context.newPage()
    const pageErrors = []
    const queries = []
    page.on('pageerror', (error) => pageErrors.push(error))
    page.on('request', (request) => {
      const url = new URL(request.url())
      if (request.method() === 'GET' && paths.includes(url.pathname)) queries.push(url.search.replace(/^\?/, ''))
    })
    await page.goto(`${env.pageOrigin}/${hash}`)
    return { context, page, pageErrors, queries }
  }

  const scenario = (input) => fetch(`${env.service.origin}/__control/scenario`, { method: 'POST', body: JSON.stringify(input) })

  /** Waits (up to 20 s: the suites share the machine in CI) until `count` queries were seen and returns the last. */
  async function nthQuery(queries, count) {
    for (let attempt = 0; attempt < 800 && queries.length < count; attempt += 1) await new Promise((resolve) => setTimeout(resolve, 25))
    assert.equal(queries.length, count, `expected ${count} requests, saw ${JSON.stringify(queries)}`)
    return queries[count - 1]
  }

  it('shows the overview figures and opens the records with the exact query', async () => {
    const { context, page, pageErrors, queries } = await open('#/earnings', ['/api/earnings/list'])
    const figures = page.locator('.earnings-overview__figure')
    await page.waitForFunction(() => document.querySelector('.earnings-overview__figure')?.textContent?.includes('26.25'))
    assert.deepEqual(await figures.allInnerTexts(), ['￥26.25', '￥3198.75'])
    assert.deepEqual(await page.locator('.earnings-overview__tile-value').allInnerTexts(), ['￥1.50', '￥24.75', '￥993.75', '￥2205.00'])
    assert.equal(await page.locator('.earnings-overview__line').count(), 12)
    await saveScreenshot(page, 'earnings-overview.png')

    await page.getByRole('button', { name: '更多记录' }).click()
    await page.waitForURL(/#\/earnings\/records$/)
    assert.equal(await nthQuery(queries, 1), 'page=1&limit=8&start_date=&end_date=&category=&phone=')
    await page.locator('tbody tr').first().waitFor()
    assert.equal(await page.locator('tbody tr').count(), 8)
    assert.equal(await page.locator('input[placeholder="开始日期"]').getAttribute('type'), 'text')
    await saveScreenshot(page, 'earnings-records.png')

    await page.locator('select[name="type"]').selectOption('direct')
    await page.locator('input[name="streamAccount"]').fill('138')
    const start = page.locator('input[placeholder="开始日期"]')
    await start.focus()
    assert.equal(await start.getAttribute('type'), 'date')
    await start.fill('2024-06-01')
    const end = page.locator('input[placeholder="结束日期"]')
    await end.focus()
    await end.fill('2024-06-30')
    await page.getByRole('button', { name: '查询' }).click()
    assert.equal(await nthQuery(queries, 2), 'page=1&limit=8&start_date=2024-06-01&end_date=2024-06-30&category=direct&phone=138')
    await page.waitForFunction(() => document.querySelectorAll('tbody tr').length === 3)
    assert.deepEqual(await page.locator('tbody tr td:nth-child(3)').allInnerTexts(), ['138****8001', '138****8001', '138****8001'])

    await page.locator('select[name="type"]').selectOption('all')
    await page.locator('input[name="streamAccount"]').fill('无此账号')
    await page.locator('input[name="streamAccount"]').press('Enter')
    assert.match(await nthQuery(queries, 3), /&category=&phone=%E6%97%A0%E6%AD%A4%E8%B4%A6%E5%8F%B7$/)
    await page.getByText('暂无符合条件的收益记录').waitFor()
    assert.equal(await page.locator('nav[aria-label="分页"]').count(), 0)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('walks the earnings pages and takes a new streamAccount on a later entry', async () => {
    const { context, page, pageErrors, queries } = await open('#/earnings/records?streamAccount=&returnTo=accounts', ['/api/earnings/list'])
    await nthQuery(queries, 1)
    await page.locator('tbody tr').first().waitFor()
    assert.deepEqual(await page.locator('nav[aria-label="分页"] button').allInnerTexts(), ['上一页', '1', '2', '3', '4', '下一页'])
    assert.equal(await page.getByRole('button', { name: '上一页' }).isDisabled(), true)
    for (const next of [2, 3, 4]) {
      await page.getByRole('button', { name: '下一页' }).click()
      assert.equal(await nthQuery(queries, next), `page=${next}&limit=8&start_date=&end_date=&category=&phone=`)
      await page.waitForFunction((wanted) => document.querySelector('nav[aria-label="分页"] [aria-current="page"]')?.textContent?.trim() === String(wanted), next)
    }
    assert.equal(await page.locator('tbody tr').count(), 6)
    assert.equal(await page.getByRole('button', { name: '下一页' }).isDisabled(), true)
    await page.getByRole('button', { name: '4', exact: true }).click()
    await page.getByRole('button', { name: '2', exact: true }).click()
    assert.equal(await nthQuery(queries, 5), 'page=2&limit=8&start_date=&end_date=&category=&phone=')

    // Leave for the overview, then come back the way the accounts view does, for one account after another.
    // Each entry waits for that account's own rows: the page before showed page 1 as well.
    for (const [index, [account, shown]] of [
      ['13700137003', '137****7003'],
      ['8613900139002', '139****9002'],
    ].entries()) {
      await page.evaluate(() => (location.hash = '#/earnings'))
      await page.locator('.earnings-overview__figure').first().waitFor()
      await page.evaluate((wanted) => (location.hash = `#/earnings/records?streamAccount=${wanted}&returnTo=accounts`), account)
      assert.equal(await nthQuery(queries, 6 + index), `page=1&limit=8&start_date=&end_date=&category=&phone=${account}`)
      await page.waitForFunction((wanted) => document.querySelector('input[name="streamAccount"]')?.value === wanted, account)
      await page.waitForFunction((wanted) => {
        const cells = [...document.querySelectorAll('tbody tr td:nth-child(3)')]
        return cells.length > 0 && cells.every((cell) => cell.textContent.trim() === wanted)
      }, shown)
      assert.equal(await page.locator('nav[aria-label="分页"] [aria-current="page"]').innerText(), '1')
    }
    assert.equal(await page.locator('tbody tr').count(), 8)

    // A visit from the menu (no account) keeps the page as it was.
    await page.evaluate(() => (location.hash = '#/earnings'))
    await page.locator('.earnings-overview__figure').first().waitFor()
    await page.evaluate(() => (location.hash = '#/earnings/records'))
    await page.locator('tbody tr').first().waitFor()
    await new Promise((resolve) => setTimeout(resolve, 300))
    assert.equal(queries.length, 7)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('filters and walks the withdrawal records and shows a detail', async () => {
    const { context, page, pageErrors, queries } = await open('#/earnings/withdraw-records', ['/api/wallet/withdrawList'])
    assert.equal(await nthQuery(queries, 1), 'page=1&limit=8&start_date=&end_date=&pay_type=&status=&pay_status=')
    await page.locator('tbody tr').first().waitFor()
    assert.deepEqual(await page.locator('nav[aria-label="分页"] button').allInnerTexts(), ['上一页', '1', '2', '3', '下一页'])
    await saveScreenshot(page, 'withdrawal-records.png')

    await page.getByRole('button', { name: '下一页' }).click()
    assert.equal(await nthQuery(queries, 2), 'page=2&limit=8&start_date=&end_date=&pay_type=&status=&pay_status=')
    // The pager ignores a page change while a page is still loading: wait for page 2 to show.
    await page.waitForFunction(() => document.querySelector('nav[aria-label="分页"] [aria-current="page"]')?.textContent?.trim() === '2')
    await page.getByRole('button', { name: '3', exact: true }).click()
    assert.equal(await nthQuery(queries, 3), 'page=3&limit=8&start_date=&end_date=&pay_type=&status=&pay_status=')
    await page.waitForFunction(() => document.querySelectorAll('tbody tr').length === 4)

    await page.locator('select[name="approvalStatus"]').selectOption('pending')
    await page.getByRole('button', { name: '查询' }).click()
    assert.equal(await nthQuery(queries, 4), 'page=1&limit=8&start_date=&end_date=&pay_type=&status=0&pay_status=')
    // Page 3 had four rows as well: wait for the filtered rows themselves, not for a count.
    await page.waitForFunction(() => {
      const cells = [...document.querySelectorAll('tbody tr td:nth-child(6)')]
      return cells.length > 0 && cells.every((cell) => cell.textContent.trim() === '待审批')
    })
    assert.deepEqual(await page.locator('tbody tr td:nth-child(6)').allInnerTexts(), Array(4).fill('待审批'))

    await page.locator('select[name="approvalStatus"]').selectOption('approved')
    await page.locator('select[name="paymentStatus"]').selectOption('paid')
    await page.locator('select[name="method"]').selectOption('wechat')
    // A slow reply: while it runs the old rows say that the list loads, and a click on one opens nothing.
    await scenario({ name: 'slow', path: '/api/wallet/withdrawList', delayMs: 1500 })
    await page.getByRole('button', { name: '查询' }).click()
    assert.equal(await nthQuery(queries, 5), 'page=1&limit=8&start_date=&end_date=&pay_type=wechat&status=1&pay_status=1')
    await page.locator('.records-table[aria-busy="true"]').getByText('正在加载提现记录...').waitFor()
    await page.locator('tbody tr').first().click({ force: true })
    const popup = page.locator('.withdrawal-detail__body')
    // The rows before were 待审批 ones: wait for the paid WeChat rows themselves.
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('tbody tr')]
      const cell = (row, n) => row.querySelector(`td:nth-child(${n})`)?.textContent.trim()
      return rows.length > 0 && rows.every((row) => cell(row, 3) === '微信' && cell(row, 7) === '已打款')
    })
    assert.equal(await page.locator('tbody tr').count(), 3)
    assert.equal(await page.locator('.records-table[aria-busy="true"]').count(), 0)
    assert.equal(await popup.count(), 0, 'a click during the query opened nothing')
    await scenario({ name: 'success' })
    await page.locator('tbody tr').first().click()
    await popup.waitFor()
    assert.match(await popup.innerText(), /审批时间\s*暂无/)
    assert.match(await popup.innerText(), /打款截图\s*暂无打款截图/)
    assert.match(await popup.innerText(), /备注\s*暂无备注/)
    await saveScreenshot(page, 'withdrawal-record-detail.png')
    await page.locator('.withdrawal-detail__close').click()
    await popup.waitFor({ state: 'detached' })
    assert.deepEqual(pageErrors, [])
    await context.close()
  })
})
