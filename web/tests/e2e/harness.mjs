// Shared set-up of the end-to-end tests: the front end built with its API origin pointed at the
// fake service, served from a small static server, and driven in headless Chromium.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startFakeService } from '../../../tests/fake-service/server.mjs'

export const webRoot = fileURLToPath(new URL('../..', import.meta.url))
/** Screenshots for people to look at; the folder is not part of the repository. */
export const screenshotDir = fileURLToPath(new URL('../../../artifacts/screenshots/', import.meta.url))

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

const MARKETPLACE_PAGES = /^https?:\/\/([a-z0-9-]+\.)*velora\.(com|link)(:\d+)?\//i

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.json': 'application/json' }

/**
 * Builds the front end into its own folder. Test files run side by side and each builds for its
 * own fake service, into separate folders, so Vite's one-build-per-project lock is bypassed.
 */
export function buildFrontEnd(outDir, apiOrigin) {
  const result = spawnSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--bypass-lock'], {
    cwd: webRoot,
    env: { ...process.env, VL_API_ORIGIN: apiOrigin },
    encoding: 'utf8',
  })
  if (result.status !== 0) throw new Error(`front-end build failed:\n${result.stdout}\n${result.stderr}`)
}

export function serveFolder(root) {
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

/**
 * Starts the fake service, builds and serves the front end and launches Chromium.
 * Resolves with helpers bound to that environment; `close()` stops everything.
 */
export async function startEnvironment() {
  const service = await startFakeService({ port: 0 })
  const outDir = mkdtempSync(path.join(tmpdir(), 'vl-web-e2e-'))
  let staticServer
  let browser
  try {
    buildFrontEnd(outDir, service.origin)
    staticServer = await serveFolder(outDir)
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS })
  } catch (error) {
    await new Promise((resolve) => (staticServer ? staticServer.close(resolve) : resolve()))
    await service.close()
    rmSync(outDir, { recursive: true, force: true })
    throw error
  }
  const pageOrigin = `http://127.0.0.1:${staticServer.address().port}`

  /**
   * A fresh page (fresh storage) that records uncaught exceptions. Marketplace pages are answered
   * with a small local page, so no test reaches the internet.
   */
  async function openPage(hash = '', { viewport, initScript } = {}) {
    const context = await browser.newContext(viewport ? { viewport } : {})
    await context.route(MARKETPLACE_PAGES, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><meta charset="utf-8"><title>velora</title><p>marketplace</p>' }),
    )
    if (initScript) await context.addInitScript(initScript)
    const page = await context.newPage()
    const pageErrors = []
    page.on('pageerror', (error) => pageErrors.push(error))
    await page.goto(`${pageOrigin}/${hash}`)
    return { context, page, pageErrors }
  }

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

  async function close() {
    await browser?.close()
    await new Promise((resolve) => (staticServer ? staticServer.close(resolve) : resolve()))
    await service?.close()
    rmSync(outDir, { recursive: true, force: true })
  }

  return { service, pageOrigin, browser, openPage, requestsTo, requestSeen, close }
}

/** The text input that edits a form member (the attribute may sit on the input or on its field block). */
export const field = (page, key) => page.locator(`input[data-clear-key="${key}"], [data-clear-key="${key}"] input`).first()

/** Saves a screenshot of the page under the screenshot folder, once transitions and toasts are over. */
export async function saveScreenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'))
  await page.waitForFunction(() => [...document.querySelectorAll('.van-toast')].every((toast) => getComputedStyle(toast).display === 'none'))
  mkdirSync(screenshotDir, { recursive: true })
  await page.screenshot({ path: path.join(screenshotDir, name) })
}
