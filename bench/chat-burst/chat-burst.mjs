// Benchmark: a burst of support messages pushed by the chat server into the customer-service
// view of the built front end (headless Chromium against the fake service). Prints the time until
// every message is rendered, the longest stall of the page's animation frames meanwhile, and the
// page's main-thread work for the burst as the engine counts it (layouts, busy time, script).
//
//   node bench/chat-burst/chat-burst.mjs [messages=500] [rounds=3]
import { startEnvironment } from '../../web/tests/e2e/harness.mjs'
import { FAKE_CAPTCHA_CODE } from '../../tests/fake-service/server.mjs'

const COUNT = Number(process.argv[2] ?? 500)
const ROUNDS = Number(process.argv[3] ?? 3)

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

async function signIn(origin) {
  const captcha = await fetch(`${origin}/api/auth/captchaImage`)
  const reply = await fetch(`${origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ phone: '13800138000', password: 'abc123', code: FAKE_CAPTCHA_CODE, captcha_key: captcha.headers.get('x-captcha-key') }),
  })
  return (await reply.json()).data
}

const env = await startEnvironment()
try {
  const results = []
  for (let round = 0; round < ROUNDS; round += 1) {
    env.service.reset()
    const { token, user } = await signIn(env.service.origin)
    const { context, page } = await env.openPage('#/service', {
      viewport: { width: 1600, height: 1000 },
      initScript: `localStorage.setItem('token', ${JSON.stringify(token)}); localStorage.setItem('user', ${JSON.stringify(JSON.stringify(user))})`,
    })
    await page.locator('.chat-message').first().waitFor()
    // The socket is authenticated once the service has seen the auth frame.
    for (;;) {
      const state = await (await fetch(`${env.service.origin}/__control/area/chat`)).json()
      if (state.frames.some((frame) => frame.dir === 'out' && frame.text.includes('auth_success'))) break
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    const cdp = await context.newCDPSession(page)
    await cdp.send('Performance.enable')
    const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((metric) => [metric.name, metric.value]))
    const start = await metrics()
    const before = await page.locator('.chat-message').count()
    const last = `客服消息 ${COUNT}/${COUNT}`
    // Every animation frame: note the gap since the previous one and whether the last message is in.
    await page.evaluate((lastText) => {
      const probe = { start: performance.now(), previous: performance.now(), longest: 0, frames: 0, done: 0 }
      window.__burstProbe = probe
      const tick = (now) => {
        probe.longest = Math.max(probe.longest, now - probe.previous)
        probe.previous = now
        probe.frames += 1
        const texts = document.querySelectorAll('.chat-message__bubble')
        const tail = texts[texts.length - 1]
        if (tail && tail.textContent === lastText) {
          probe.done = performance.now() - probe.start
          return
        }
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    }, last)
    await fetch(`${env.service.origin}/__control/area/chat`, { method: 'POST', body: JSON.stringify({ action: 'burst', count: COUNT }) })
    await page.waitForFunction(() => window.__burstProbe.done > 0, null, { timeout: 120_000 })
    const probe = await page.evaluate(() => window.__burstProbe)
    const end = await metrics()
    const work = {
      layouts: end.LayoutCount - start.LayoutCount,
      busy: (end.TaskDuration - start.TaskDuration) * 1000,
      script: (end.ScriptDuration - start.ScriptDuration) * 1000,
      layout: (end.LayoutDuration - start.LayoutDuration) * 1000,
      style: (end.RecalcStyleDuration - start.RecalcStyleDuration) * 1000,
    }
    const rendered = (await page.locator('.chat-message').count()) - before
    results.push({ ...probe, ...work, rendered })
    await context.close()
  }
  const doneMs = results.map((result) => result.done)
  const stallMs = results.map((result) => result.longest)
  console.log(`[chat-burst] ${COUNT} support messages pushed in one burst, ${ROUNDS} rounds, headless Chromium`)
  console.log(`[chat-burst] all rendered after: median ${median(doneMs).toFixed(1)} ms (rounds: ${doneMs.map((v) => v.toFixed(1)).join(', ')} ms)`)
  console.log(`[chat-burst] per message: ${(median(doneMs) / COUNT).toFixed(3)} ms`)
  console.log(`[chat-burst] longest animation-frame stall meanwhile: median ${median(stallMs).toFixed(1)} ms (rounds: ${stallMs.map((v) => v.toFixed(1)).join(', ')} ms)`)
  const figure = (key) => `median ${median(results.map((result) => result[key])).toFixed(0)} (rounds: ${results.map((result) => result[key].toFixed(0)).join(', ')})`
  console.log(`[chat-burst] layouts meanwhile: ${figure('layouts')}`)
  console.log(`[chat-burst] main thread busy meanwhile: ${figure('busy')} ms; script ${figure('script')} ms; style ${figure('style')} ms; layout ${figure('layout')} ms`)
  console.log(`[chat-burst] bubbles added per round: ${results.map((result) => result.rendered).join(', ')}`)
} finally {
  await env.close()
}
