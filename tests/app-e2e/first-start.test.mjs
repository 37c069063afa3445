// The real application on its first start, under the current X display (run it with xvfb-run).
//
// Expects APP_E2E_PROGRAM: a test build of the program whose API origin points at the fake
// service on 127.0.0.1:47831. The program gets fresh data and cache folders, so it starts as on
// a new machine. The test waits until the fake service has seen the front end's boot requests
// and the window shows the side rail, saves a screenshot of the screen and stops the program.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startFakeService } from '../fake-service/server.mjs'

const SERVICE_PORT = 47831
const BOOT_REQUESTS = ['/api/system/info', '/api/system/settings']
const START_LIMIT_MS = 60_000
const program = process.env.APP_E2E_PROGRAM ? path.resolve(process.env.APP_E2E_PROGRAM) : ''
const screenshotDir = fileURLToPath(new URL('../../artifacts/screenshots/', import.meta.url))

// The main window opens at the screen's top-left corner (there is no window manager under Xvfb);
// this point lies inside the rail's dark profile card once the layout has been drawn.
const RAIL_CARD_POINT = { x: 150, y: 200 }

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

/** Brightness (0 to 1) of one screen pixel, read with ImageMagick; null when it cannot be read. */
function screenBrightness({ x, y }) {
  const result = spawnSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' })
  const match = /#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(result.stdout ?? '')
  if (result.status !== 0 || !match) return null
  const [red, green, blue] = match.slice(1, 4).map((hex) => parseInt(hex, 16) / 255)
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue
}

describe('first start of the application', { skip: program ? false : 'APP_E2E_PROGRAM is not set' }, () => {
  let service
  let home
  let child
  let exited
  const output = []

  before(async () => {
    assert.ok(existsSync(program), `no program at ${program}`)
    assert.ok(process.env.DISPLAY, 'no X display; run under xvfb-run')
    service = await startFakeService({ port: SERVICE_PORT })
    home = mkdtempSync(path.join(tmpdir(), 'vl-app-e2e-'))
    child = spawn(program, [], {
      env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => output.push(String(chunk)))
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
  })

  after(async () => {
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM')
      const stopped = await Promise.race([exited, sleep(10_000).then(() => null)])
      if (!stopped) {
        child.kill('SIGKILL')
        await exited
      }
    }
    await service?.close()
    if (home) rmSync(home, { recursive: true, force: true })
  })

  const running = () => child.exitCode === null && child.signalCode === null
  const seen = (pathname) => service.requests().filter((entry) => entry.path === pathname && entry.method !== 'OPTIONS')

  it('boots the front end against the service and shows its window', async () => {
    const deadline = Date.now() + START_LIMIT_MS
    while (!BOOT_REQUESTS.every((pathname) => seen(pathname).length > 0)) {
      assert.ok(running(), `the program ended early:\n${output.join('').slice(-4000)}`)
      assert.ok(Date.now() < deadline, `boot requests not seen; the service saw: ${service.requests().map((entry) => entry.path).join(', ') || 'nothing'}`)
      await sleep(100)
    }
    for (const pathname of BOOT_REQUESTS) {
      const [request] = seen(pathname)
      assert.equal(request.headers['x-requested-with'], 'XMLHttpRequest')
      assert.equal(request.headers.authorization, undefined, 'a first start carries no token')
    }

    // Software rendering under Xvfb paints the page some seconds after its scripts ran.
    while (!(screenBrightness(RAIL_CARD_POINT) < 0.35)) {
      assert.ok(running(), `the program ended:\n${output.join('').slice(-4000)}`)
      assert.ok(Date.now() < deadline, 'the window never showed the side rail')
      await sleep(250)
    }
    await sleep(1000) // lets the pictures finish decoding
    assert.ok(running(), `the program ended:\n${output.join('').slice(-4000)}`)
    mkdirSync(screenshotDir, { recursive: true })
    const file = path.join(screenshotDir, 'app-first-start.png')
    const capture = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8' })
    assert.equal(capture.status, 0, `screenshot failed: ${capture.stderr}`)
    assert.ok(statSync(file).size > 0)
  })
})
