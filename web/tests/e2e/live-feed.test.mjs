// End-to-end: the live feed in headless Chromium against the fake service. The FLV player script
// is checked against its digest before it runs: the shipped bytes load and play, a copy with other
// bytes is refused and the feed says so.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { saveScreenshot, startEnvironment } from './harness.mjs'

const appConfig = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url), 'utf8'))
const PLAYER_PATH = appConfig.flvPlayer.path
const WINDOW = { width: 1440, height: 920 }

describe('live feed in Chromium', () => {
  let env

  before(async () => {
    env = await startEnvironment()
  })

  after(async () => {
    await env?.close()
  })

  async function liveControl(body) {
    const reply = await fetch(`${env.service.origin}/__control/area/live`, {
      method: body ? 'POST' : 'GET',
      headers: { 'Content-Type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
    })
    return reply.json()
  }

  /** The feed page with every script request recorded; `tamper` serves the player with other bytes. */
  async function openFeed({ tamper = false } = {}) {
    const context = await env.browser.newContext({ viewport: WINDOW })
    // The rooms are member data: a signed-in member's page (the fake service answers any token).
    await context.addInitScript(() => localStorage.setItem('token', 'e2e-member'))
    const players = []
    if (tamper) {
      await context.route(`**${PLAYER_PATH}`, async (route) => {
        const genuine = await route.fetch()
        const body = Buffer.concat([await genuine.body(), Buffer.from('\n;window.__tamperedPlayerRan = true;\n')])
        return route.fulfill({ response: genuine, body })
      })
    }
    const page = await context.newPage()
    const pageErrors = []
    page.on('pageerror', (error) => pageErrors.push(error))
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === PLAYER_PATH) players.push(request.url())
    })
    await page.goto(`${env.pageOrigin}/#/script`)
    return { context, page, pageErrors, players }
  }

  it('loads the shipped player by its digest on the first FLV room and plays the stream', async () => {
    await liveControl({ total: 3, kinds: ['flv'], clearLog: true })
    const { context, page, pageErrors, players } = await openFeed()
    await page.locator('.live-script-feed__video').waitFor()
    const script = page.locator(`head script[src="${PLAYER_PATH}"]`)
    await script.waitFor({ state: 'attached' })
    assert.match(await script.getAttribute('integrity'), /^sha384-[A-Za-z0-9+/]{64}$/)
    assert.equal(await script.getAttribute('crossorigin'), 'anonymous')
    await page.waitForFunction(() => typeof window.mpegts?.createPlayer === 'function')
    // the stream is fetched and the video element is fed by the player
    await page.waitForFunction(() => document.querySelector('.live-script-feed__video')?.src.startsWith('blob:'))
    // playback advances by a second and the loading layer is gone (the other suites' browsers share
    // the machine, so the first second may take a while to come)
    await page.waitForFunction(() => document.querySelector('.live-script-feed__video').currentTime >= 1, null, { timeout: 40000 })
    assert.equal(await page.locator('.live-script-feed__state').count(), 0)
    // at the window's start size the arrows lie inside the window
    const arrows = await page.locator('.live-script-feed__nav').boundingBox()
    assert.ok(arrows && arrows.x + arrows.width <= WINDOW.width - 28, 'the arrows are inside the window')
    await saveScreenshot(page, 'live-feed-chromium.png')
    const connections = (await liveControl()).connections
    assert.ok(connections.some((entry) => /^\/live\/stream\/room-\d\.flv$/.test(entry.path)), 'the stream was requested')
    assert.equal(players.length, 1)
    assert.deepEqual(pageErrors, [])
    await context.close()
  })

  it('refuses a player script with other bytes and shows the load failure on every FLV room', async () => {
    await liveControl({ total: 3, kinds: ['flv'], clearLog: true })
    const { context, page, pageErrors, players } = await openFeed({ tamper: true })
    const error = page.locator('.live-script-feed__state--error .van-empty__description')
    await error.waitFor()
    assert.equal((await error.textContent()).trim(), 'FLV 播放器脚本加载失败，请重启应用后重试')
    assert.equal(await page.evaluate(() => window.__tamperedPlayerRan), undefined, 'the altered script never ran')
    assert.equal(await page.evaluate(() => typeof window.mpegts), 'undefined')
    assert.equal(await page.locator('.live-script-feed__state--loading').count(), 0)
    await saveScreenshot(page, 'live-feed-player-refused.png')

    // the next room answers from the same failed load at once: no second script request. The room
    // before showed the same failure, so wait for the next room's title with its failure.
    const firstTitle = await page.locator('.live-script-feed__title').textContent()
    await page.locator('button[aria-label="下一个直播间"]').click()
    await page.waitForFunction(
      (before) =>
        document.querySelector('.live-script-feed__title')?.textContent !== before &&
        !document.querySelector('.live-script-feed__state--loading') &&
        !!document.querySelector('.live-script-feed__state--error'),
      firstTitle,
    )
    assert.equal((await error.textContent()).trim(), 'FLV 播放器脚本加载失败，请重启应用后重试')
    assert.equal(players.length, 1)
    assert.equal((await liveControl()).connections.length, 0, 'no stream was opened')
    assert.deepEqual(pageErrors, [])
    await context.close()
  })
})
