// Installing the script: the page globals, repeated evaluation, re-patching a
// page that holds another version, and pages without mutation observers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  PATCH_GLOBALS,
  PATCH_VERSION,
  openPage,
  startBrowser,
  startPageServer,
} from './harness.mjs';

let server;
let harness;

before(async () => {
  server = await startPageServer();
  harness = await startBrowser();
});

after(async () => {
  await harness?.close();
  await server?.close();
});

const NAVIGATION_TYPES = ['auxclick', 'click', 'pointerup', 'touchend'];
const LINK = '<a id="blank" href="/goods/blank" target="_blank">new tab</a>';

/** Expected capturing listeners on the document: script sets plus the harness's event tracker. */
function expectedListeners({ navigationSets, submitSets }) {
  const listeners = [];
  for (const type of NAVIGATION_TYPES) {
    for (let i = 0; i < navigationSets; i += 1) {
      listeners.push(`${type} handleNavigationEvent`);
    }
  }
  for (let i = 0; i < submitSets; i += 1) {
    listeners.push('submit handleSubmit');
  }
  // The harness tracks these five types with one anonymous listener each.
  for (const type of ['auxclick', 'click', 'pointerup', 'submit', 'touchend']) {
    listeners.push(`${type} anonymous`);
  }
  return listeners.sort();
}

async function withPage(body, options, check) {
  const pageUrl = server.addPage(body);
  const patched = await openPage(harness, pageUrl, options);
  try {
    await check(patched, pageUrl);
  } finally {
    await patched.close();
  }
}

describe('installation', () => {
  test('installs the four globals, marks links and adds nothing else to the window', async () => {
    const keysBefore = [];
    await withPage(LINK, {
      patch: false,
    }, async (patched) => {
      keysBefore.push(...await patched.page.evaluate(() => Object.keys(window)));
      const result = await patched.evaluatePatch();
      await patched.settle();

      assert.equal(result.type, 'undefined');
      const state = await patched.page.evaluate((before) => ({
        added: Object.keys(window).filter((key) => !before.includes(key)).sort(),
        version: window.__VL_APP_TAB_PATCH_VERSION__,
        handler: typeof window.__VL_APP_TAB_HANDLER__,
        submitHandler: typeof window.__VL_APP_TAB_SUBMIT_HANDLER__,
        observer: window.__VL_APP_TAB_OBSERVER__ instanceof MutationObserver,
        mark: document.getElementById('blank').getAttribute('data-vl-app-tab'),
      }), keysBefore);
      assert.deepEqual(state, {
        added: [...PATCH_GLOBALS].sort(),
        version: PATCH_VERSION,
        handler: 'function',
        submitHandler: 'function',
        observer: true,
        mark: '1',
      });
      assert.equal(patched.installedLineCount(), 1);
    });
  });

  test('evaluating twice prints the line once and keeps one set of listeners', async () => {
    await withPage(LINK, {}, async (patched, pageUrl) => {
      await patched.page.evaluate(() => { window.__firstHandler = window.__VL_APP_TAB_HANDLER__; });
      await patched.evaluatePatch();
      assert.equal(await patched.page.evaluate(() => window.__VL_APP_TAB_HANDLER__ === window.__firstHandler), true);
      assert.deepEqual(await patched.documentCaptureListeners(), expectedListeners({ navigationSets: 1, submitSets: 1 }));

      await patched.page.click('#blank');
      await patched.settle();
      assert.equal(patched.installedLineCount(), 1);
      const target = new URL('/goods/blank', pageUrl).href;
      assert.deepEqual(patched.appTabRequests(), [target, target]);
    });
  });

  test('a page that cleared the handler global gets the patch again; the earlier listeners stay', async () => {
    await withPage(LINK, {
      afterPatch: () => {
        window.__firstHandler = window.__VL_APP_TAB_HANDLER__;
        window.__VL_APP_TAB_HANDLER__ = undefined;
      },
    }, async (patched, pageUrl) => {
      await patched.evaluatePatch();
      const handler = await patched.page.evaluate(() => ({
        type: typeof window.__VL_APP_TAB_HANDLER__,
        replaced: window.__VL_APP_TAB_HANDLER__ !== window.__firstHandler,
        version: window.__VL_APP_TAB_PATCH_VERSION__,
      }));
      assert.deepEqual(handler, { type: 'function', replaced: true, version: PATCH_VERSION });
      // The submit handler is still named by its global, so it is replaced.
      assert.deepEqual(await patched.documentCaptureListeners(), expectedListeners({ navigationSets: 2, submitSets: 1 }));

      await patched.page.click('#blank');
      await patched.settle();
      assert.equal(patched.installedLineCount(), 2);
      // The earlier set handles the events first and stops them.
      const target = new URL('/goods/blank', pageUrl).href;
      assert.deepEqual(patched.appTabRequests(), [target, target]);
    });
  });

  // Runs in the page: the leftovers of another build of the patch, made of
  // recording stand-ins so that the test can see whether they are still used.
  function installOtherBuild(version) {
    window.__otherBuildCalls = [];
    const record = (entry) => window.__otherBuildCalls.push(entry);
    const otherNavigationHandler = (event) => record(event.type);
    const otherSubmitHandler = (event) => record(event.type);
    for (const type of ['click', 'auxclick', 'touchend', 'pointerup']) {
      document.addEventListener(type, otherNavigationHandler, true);
    }
    document.addEventListener('submit', otherSubmitHandler, true);
    const otherObserver = new MutationObserver(() => record('mutation'));
    otherObserver.observe(document.documentElement, { childList: true, subtree: true });
    window.open = (url) => {
      record(`open ${url}`);
      return 'other build';
    };
    window.__VL_APP_TAB_PATCH_VERSION__ = version;
    window.__VL_APP_TAB_HANDLER__ = otherNavigationHandler;
    window.__VL_APP_TAB_SUBMIT_HANDLER__ = otherSubmitHandler;
    window.__VL_APP_TAB_OBSERVER__ = otherObserver;
  }

  for (const version of ['20250101-1', '20991231-9']) {
    test(`a page patched by another build (${version}) is re-patched`, async () => {
      await withPage(`${LINK}<form id="form" action="/goods/form" target="_blank"></form>`, {
        setup: `(${installOtherBuild})(${JSON.stringify(version)})`,
      }, async (patched, pageUrl) => {
        const state = await patched.page.evaluate(() => {
          const added = document.createElement('a');
          added.href = '/goods/added';
          added.target = '_blank';
          document.body.append(added);
          return {
            version: window.__VL_APP_TAB_PATCH_VERSION__,
            fallback: window.open('mailto:shop@velora.com'),
          };
        });
        assert.deepEqual(state, { version: PATCH_VERSION, fallback: 'other build' });
        assert.deepEqual(await patched.documentCaptureListeners(), expectedListeners({ navigationSets: 1, submitSets: 1 }));

        await patched.page.evaluate(() => document.getElementById('form').requestSubmit());
        await patched.page.click('#blank');
        await patched.settle();
        // Only the fallback reached the other build: its listeners are gone and
        // its observer saw no mutation.
        assert.deepEqual(await patched.page.evaluate(() => window.__otherBuildCalls), ['open mailto:shop@velora.com']);
        assert.equal(patched.installedLineCount(), 1);
        const link = new URL('/goods/blank', pageUrl).href;
        assert.deepEqual(patched.appTabRequests(), [new URL('/goods/form', pageUrl).href, link, link]);
      });
    });
  }

  test('without mutation observers: no observer, links added later are still caught by their target', async () => {
    await withPage('<div id="list"></div>', {
      setup: () => { delete window.MutationObserver; },
      afterPatch: () => {
        const link = document.createElement('a');
        link.id = 'later';
        link.href = '/goods/later';
        link.target = '_blank';
        link.textContent = 'later';
        document.getElementById('list').append(link);
      },
    }, async (patched, pageUrl) => {
      const state = await patched.page.evaluate(() => ({
        observer: '__VL_APP_TAB_OBSERVER__' in window,
        handler: typeof window.__VL_APP_TAB_HANDLER__,
        mark: document.getElementById('later').getAttribute('data-vl-app-tab'),
      }));
      assert.deepEqual(state, { observer: false, handler: 'function', mark: null });

      await patched.page.click('#later');
      await patched.settle();
      assert.equal(patched.installedLineCount(), 1);
      const target = new URL('/goods/later', pageUrl).href;
      assert.deepEqual(patched.appTabRequests(), [target, target]);
    });
  });
});
