// Shared pieces of the navigation-patch tests: a local page server, headless
// Chromium, and a page wrapper that evaluates the real script and records the
// navigations the page asks for.
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repositoryRoot = path.resolve(here, '..', '..');
const requireFromWeb = createRequire(path.join(repositoryRoot, 'web', 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const SCRIPT_TEXT = readFileSync(path.join(repositoryRoot, 'src', 'navigation', 'navigation_patch.js'), 'utf8');
export const REQUEST_PREFIX = 'vl-app-tab://open?url=';
export const PATCH_VERSION = '20260530-2';
export const INSTALLED_LINE = '[VL WebView] app-tab navigation patch installed';
export const PATCH_GLOBALS = [
  '__VL_APP_TAB_PATCH_VERSION__',
  '__VL_APP_TAB_HANDLER__',
  '__VL_APP_TAB_SUBMIT_HANDLER__',
  '__VL_APP_TAB_OBSERVER__',
];

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Event types that reach a page listener added after the patch only when the
// patch lets them through.
const TRACKED_EVENT_TYPES = ['pointerup', 'click', 'auxclick', 'touchend', 'submit'];

const SETTLE_MARK = 'settle-';

/**
 * A server on 127.0.0.1 that serves registered pages at /cases/<n>/index.html
 * and a small placeholder page at every other path (navigation targets).
 */
export async function startPageServer() {
  const pages = new Map();
  const server = http.createServer((request, response) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    const body = pages.get(pathname) ?? `<!doctype html><meta charset="utf-8"><title>${pathname}</title>`;
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    /** Registers a page with the given body markup and returns its address. */
    addPage(body) {
      const pathname = `/cases/${pages.size + 1}/index.html`;
      pages.set(pathname, `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`);
      return origin + pathname;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Headless Chromium plus a browser-wide record of created pages (popups). */
export async function startBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const browserSession = await browser.newBrowserCDPSession();
  const createdTargets = [];
  browserSession.on('Target.targetCreated', ({ targetInfo }) => createdTargets.push(targetInfo));
  await browserSession.send('Target.setDiscoverTargets', { discover: true });
  return {
    browser,
    popupsOf: (targetId) => createdTargets.filter((target) => target.openerId === targetId),
    close: () => browser.close(),
  };
}

/**
 * Decodes one app-tab request address and checks its form: the prefix, then
 * the target percent-encoded exactly as encodeURIComponent does.
 */
function decodeRequestAddress(address) {
  if (!address.startsWith(REQUEST_PREFIX)) {
    throw new Error(`not an app-tab request address: ${address}`);
  }
  const target = decodeURIComponent(address.slice(REQUEST_PREFIX.length));
  if (REQUEST_PREFIX + encodeURIComponent(target) !== address) {
    throw new Error(`target is not encoded as a URI component: ${address}`);
  }
  return target;
}

/**
 * Opens `url` in a fresh context and (unless `patch` is false) evaluates the
 * script text unchanged, the way the shell does. `setup` runs in the page
 * before the script, `afterPatch` after it. Each test page should see at most
 * one user gesture: Chromium answers the first gesture-backed navigation to an
 * unknown scheme with a modal prompt that swallows later input to that page.
 */
export async function openPage(harness, url, { touch = false, patch = true, setup, afterPatch } = {}) {
  const context = await harness.browser.newContext({ hasTouch: touch });
  const page = await context.newPage();
  const session = await context.newCDPSession(page);
  const recorded = { navigations: [], consoleLines: [] };
  const waiters = new Set();
  const notify = () => {
    for (const waiter of waiters) {
      if (waiter.ready()) {
        waiters.delete(waiter);
        waiter.resolve();
      }
    }
  };
  session.on('Page.frameRequestedNavigation', ({ url: address, disposition }) => {
    recorded.navigations.push({ address, disposition });
    notify();
  });
  page.on('console', (message) => {
    recorded.consoleLines.push(message.text());
    notify();
  });
  await session.send('Page.enable');
  const { targetInfo } = await session.send('Target.getTargetInfo');

  await page.goto(url);
  if (setup) {
    await page.evaluate(setup);
  }
  const patched = new PatchedPage({ harness, context, page, session, recorded, waiters, targetId: targetInfo.targetId });
  if (patch) {
    await patched.evaluatePatch();
    await page.evaluate(trackEvents, TRACKED_EVENT_TYPES);
  }
  if (afterPatch) {
    await page.evaluate(afterPatch);
  }
  return patched;
}

// Runs in the page: records which tracked events get past the patch, as
// "type" or "type:prevented".
function trackEvents(types) {
  window.__seenEvents = [];
  for (const type of types) {
    document.addEventListener(type, (event) => {
      window.__seenEvents.push(event.defaultPrevented ? `${type}:prevented` : type);
    }, true);
  }
}

class PatchedPage {
  constructor({ harness, context, page, session, recorded, waiters, targetId }) {
    Object.assign(this, { harness, context, page, session, recorded, waiters, targetId });
    this.settleCount = 0;
  }

  /** Evaluates the script text unchanged in the page's main world. */
  async evaluatePatch(text = SCRIPT_TEXT) {
    const { result, exceptionDetails } = await this.session.send('Runtime.evaluate', { expression: text });
    if (exceptionDetails) {
      throw new Error(`script failed: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result;
  }

  /**
   * Waits until every navigation and console line the page produced so far has
   * been recorded: the page logs a marker and asks for a marker navigation,
   * which the browser reports after all earlier ones of this page.
   */
  async settle() {
    this.settleCount += 1;
    const marker = `${SETTLE_MARK}${this.settleCount}`;
    const address = REQUEST_PREFIX + marker;
    const seen = new Promise((resolve) => {
      this.waiters.add({
        ready: () => this.recorded.consoleLines.includes(marker) &&
          this.recorded.navigations.some((navigation) => navigation.address === address),
        resolve,
      });
    });
    await this.page.evaluate(([line, target]) => {
      console.log(line);
      window.location.href = target;
    }, [marker, address]);
    await seen;
  }

  /** Targets of the app-tab requests so far, in order (settle first). */
  appTabRequests() {
    return this.recorded.navigations
      .filter(({ address }) => address.startsWith('vl-app-tab:') && !address.startsWith(REQUEST_PREFIX + SETTLE_MARK))
      .map(({ address, disposition }) => {
        if (disposition !== 'currentTab') {
          throw new Error(`app-tab request not made in the page itself (${disposition}): ${address}`);
        }
        return decodeRequestAddress(address);
      });
  }

  consoleLines() {
    return this.recorded.consoleLines.filter((line) => !line.startsWith(SETTLE_MARK));
  }

  installedLineCount() {
    return this.consoleLines().filter((line) => line === INSTALLED_LINE).length;
  }

  /** Tracked events that reached a document listener added after the patch. */
  seenEvents() {
    return this.page.evaluate(() => window.__seenEvents);
  }

  /** Pages opened by this page (new windows or tabs). */
  popups() {
    return this.harness.popupsOf(this.targetId);
  }

  /**
   * Capturing listeners on the document as "type name" (the handler's function
   * name, "anonymous" when it has none), sorted.
   */
  async documentCaptureListeners() {
    const objectGroup = 'capture-listeners';
    const { result } = await this.session.send('Runtime.evaluate', { expression: 'document', objectGroup });
    try {
      const { listeners } = await this.session.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
      return listeners
        .filter((listener) => listener.useCapture)
        .map((listener) => {
          const name = /^function\s+([\w$]+)/.exec(listener.handler?.description ?? '')?.[1] ?? 'anonymous';
          return `${listener.type} ${name}`;
        })
        .sort();
    } finally {
      await this.session.send('Runtime.releaseObjectGroup', { objectGroup });
    }
  }

  close() {
    return this.context.close();
  }
}
