// End-to-end: the home view in headless Chromium, outside the desktop shell. The marketplace page
// shows in an iframe at once and the page never reaches for the shell's web-view machinery.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { saveScreenshot, startEnvironment } from './harness.mjs'

const WINDOW = { width: 1440, height: 920 }
const appConfig = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url), 'utf8'))
const DESKTOP_HOME = appConfig.store.STORE_DESKTOP_HOME_URL
const MARKETPLACE = /^https?:\/\/([a-z0-9-]+\.)*velora\.(com|link)(:\d+)?\//i

// Lines that would show that the page tried the shell's web-view path outside the shell.
const SHELL_TRACES = ['__SHELLKIT_INTERNALS__', 'native bridge', 'Native webview', '[VL WebView cleanup]', 'Falling back to iframe']

describe('home view outside the desktop shell', () => {
  let env

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await env?.close()
  })

  /** A fresh page whose marketplace requests are answered locally, with its console recorded. */
  async function openHome() {
    const context = await env.browser.newContext({ viewport: WINDOW })
    const marketplaceRequests = []
    await context.route(MARKETPLACE, (route) => {
      marketplaceRequests.push(route.request().url())
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>velora</title><p>store</p>' })
    })
    const page = await context.newPage()
    const consoleLines = []
    const pageErrors = []
    const scripts = []
    page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }))
    page.on('pageerror', (error) => pageErrors.push(error))
    page.on('request', (request) => {
      if (request.resourceType() === 'script') scripts.push(new URL(request.url()).pathname)
    })
    await page.goto(`${env.pageOrigin}/`)
    return { context, page, consoleLines, pageErrors, scripts, marketplaceRequests }
  }

  /** No sign of the shell path: no error, no shell log line, and the page-side web-view and window modules never loaded. */
  function assertNoShellTraces({ consoleLines, pageErrors, scripts }) {
    assert.deepEqual(pageErrors, [])
    const traces = consoleLines.filter((line) => SHELL_TRACES.some((trace) => line.text.includes(trace)))
    assert.deepEqual(traces, [])
    assert.ok(scripts.some((script) => /\/assets\/index-[^/]*\.js$/.test(script)), 'the main script was seen')
    assert.deepEqual(scripts.filter((script) => /\/assets\/(webview|window)-[^/]*\.js$/.test(script)), [])
  }

  it('shows the desktop home page in an iframe at once and makes no web-view call', async () => {
    const opened = await openHome()
    const { context, page, marketplaceRequests } = opened
    const iframe = page.locator('.desktop-home__stage iframe.vl-official-embed__iframe')
    await iframe.waitFor()

    assert.equal(await page.evaluate(() => typeof window.__SHELLKIT_INTERNALS__), 'undefined')
    assert.equal(await iframe.getAttribute('src'), DESKTOP_HOME)
    assert.equal(await iframe.getAttribute('title'), '维洛官方页面')
    assert.match(await iframe.getAttribute('sandbox'), /^allow-scripts allow-same-origin /)
    // nothing waits for a native view: no loading mask, no error panel, no native frame
    assert.equal(await page.locator('.vl-official-embed__mask').count(), 0)
    assert.equal(await page.locator('.vl-official-embed__native-error').count(), 0)
    assert.equal(await page.locator('.vl-official-embed__frame--native').count(), 0)
    // one tab only: no tab strip
    assert.equal(await page.locator('.desktop-home__tabs').count(), 0)
    // at the window's start size the whole view fits beside the rail, refresh button included
    for (const selector of ['.desktop-home__refresh', '.desktop-home__workspace']) {
      const box = await page.locator(selector).boundingBox()
      assert.ok(box && box.x + box.width <= WINDOW.width, `${selector} lies inside the window`)
    }

    await page.frameLocator('.vl-official-embed__iframe').getByText('store').waitFor()
    assert.deepEqual(marketplaceRequests, [DESKTOP_HOME])
    await saveScreenshot(page, 'home-outside-shell.png')
    assertNoShellTraces(opened)
    await context.close()
  })

  it('leaving home and coming back shows the iframe again, still without any web-view call', async () => {
    const opened = await openHome()
    const { context, page } = opened
    await page.locator('.vl-official-embed__iframe').waitFor()
    await page.getByRole('button', { name: '收益统计' }).click()
    await page.waitForFunction(() => location.hash === '#/earnings')
    await page.getByRole('button', { name: '首页' }).click()
    const iframe = page.locator('.desktop-home__stage iframe.vl-official-embed__iframe')
    await iframe.waitFor()
    assert.equal(await iframe.getAttribute('src'), DESKTOP_HOME)
    assertNoShellTraces(opened)
    await context.close()
  })
})
