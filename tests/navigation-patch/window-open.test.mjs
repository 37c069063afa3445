// The window.open wrapper: navigable URLs become app-tab requests, everything
// else goes to the function the page had before the patch.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { REQUEST_PREFIX, openPage, startBrowser, startPageServer } from './harness.mjs';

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

// Runs in the page before the patch: a recording window.open.
function recordOriginalOpen() {
  window.__originalOpenCalls = [];
  window.open = function (...args) {
    window.__originalOpenCalls.push({
      calledOnWindow: this === window,
      args: args.map((value) => (value === undefined ? '(undefined)' : String(value))),
    });
    return 'original result';
  };
}

// Runs in the page: calls the wrapper and reports what happened.
function describeCall(result) {
  return {
    returned: result === window ? 'window' : result,
    originalCalls: window.__originalOpenCalls,
  };
}

describe('window.open', () => {
  const U = '(undefined)';
  const cases = [
    { name: 'relative URL with target and features', call: () => window.open('/goods/1?from=open', '_blank', 'width=200'), request: '/goods/1?from=open' },
    { name: 'target _self is a request as well', call: () => window.open('detail.html', '_self'), request: 'detail.html' },
    { name: 'white space around an absolute URL', call: () => window.open('  https://Shop.Velora.com/Item?id=7  '), request: 'https://shop.velora.com/Item?id=7' },
    { name: 'fragment of the current page', call: () => window.open('index.html#reviews'), request: 'index.html#reviews' },

    { name: 'no arguments', call: () => window.open(), original: [U, U, U] },
    { name: 'mailto address', call: () => window.open('mailto:shop@velora.com', '_blank'), original: ['mailto:shop@velora.com', '_blank', U] },
    { name: 'tel address in upper case', call: () => window.open('TEL:10086'), original: ['TEL:10086', U, U] },
    { name: 'data URL', call: () => window.open('data:text/html,hi'), original: ['data:text/html,hi', U, U] },
    { name: 'blob URL', call: () => window.open('blob:http://127.0.0.1/x'), original: ['blob:http://127.0.0.1/x', U, U] },
    { name: 'script URL', call: () => window.open(' JavaScript:void(0)'), original: [' JavaScript:void(0)', U, U] },
    { name: 'bare "#"', call: () => window.open('#'), original: ['#', U, U] },
    { name: 'fragment only, padded with white space', call: () => window.open(' #top ', 'name', 'popup'), original: [' #top ', 'name', 'popup'] },
    { name: 'white space only', call: () => window.open('   '), original: ['   ', U, U] },
    { name: 'exactly the current address', call: () => window.open(location.href), original: (pageUrl) => [pageUrl, U, U] },
    { name: 'unresolvable URL', call: () => window.open('http://[::1'), original: ['http://[::1', U, U] },
    { name: 'URL object (not text)', call: () => window.open(new URL('/goods/object', location.href)), original: (pageUrl) => [new URL('/goods/object', pageUrl).href, U, U] },
  ];

  for (const { name, call, request, original } of cases) {
    test(name, async () => {
      const pageUrl = server.addPage('<p>shop</p>');
      const patched = await openPage(harness, pageUrl, { setup: recordOriginalOpen });
      try {
        const outcome = await patched.page.evaluate(`(${describeCall})((${call})())`);
        await patched.settle();
        if (request) {
          assert.deepEqual(outcome, { returned: 'window', originalCalls: [] });
          assert.deepEqual(patched.appTabRequests(), [new URL(request, pageUrl).href]);
        } else {
          const args = typeof original === 'function' ? original(pageUrl) : original;
          assert.deepEqual(outcome, {
            returned: 'original result',
            originalCalls: [{ calledOnWindow: true, args }],
          });
          assert.deepEqual(patched.appTabRequests(), []);
        }
      } finally {
        await patched.close();
      }
    });
  }

  test('the request carries the absolute URL encoded as a URI component', async () => {
    const pageUrl = server.addPage('<p>shop</p>');
    const patched = await openPage(harness, pageUrl);
    try {
      await patched.page.evaluate(() => window.open("/商品/a b?q=1&r=x+y&s='v'#评价!~*()"));
      await patched.settle();
      const target = `${server.origin}/%E5%95%86%E5%93%81/a%20b?q=1&r=x+y&s=%27v%27#%E8%AF%84%E4%BB%B7!~*()`;
      assert.deepEqual(patched.appTabRequests(), [target]);
      const [{ address }] = patched.recorded.navigations;
      assert.equal(address, REQUEST_PREFIX + encodeURIComponent(target));
      assert.match(address, /%3A%2F%2F127\.0\.0\.1%3A\d+%2F%25E5%2595%2586.*%23%25E8%25AF%2584%25E4%25BB%25B7!~\*\(\)$/);
      // The top document writes each request down where the shell confirms it.
      const declared = await patched.page.evaluate(() =>
        JSON.parse(document.documentElement.getAttribute('data-vl-app-tab-requests')),
      );
      assert.deepEqual(declared, [target]);
    } finally {
      await patched.close();
    }
  });

  test('each address is written down once, at its latest request', async () => {
    const pageUrl = server.addPage('<p>shop</p>');
    const patched = await openPage(harness, pageUrl);
    try {
      await patched.page.evaluate(() => {
        window.open('/goods/a');
        window.open('/goods/b');
        window.open('/goods/a');
      });
      await patched.settle();
      const declared = await patched.page.evaluate(() =>
        JSON.parse(document.documentElement.getAttribute('data-vl-app-tab-requests')),
      );
      assert.deepEqual(declared, [`${server.origin}/goods/b`, `${server.origin}/goods/a`]);
    } finally {
      await patched.close();
    }
  });

  test('the list of written-down requests keeps the newest 20', async () => {
    const pageUrl = server.addPage('<p>shop</p>');
    const patched = await openPage(harness, pageUrl);
    try {
      await patched.page.evaluate(() => {
        document.documentElement.setAttribute('data-vl-app-tab-requests', '{not a list');
        for (let i = 0; i < 25; i += 1) window.open(`/goods/${i}`);
      });
      await patched.settle();
      const declared = await patched.page.evaluate(() =>
        JSON.parse(document.documentElement.getAttribute('data-vl-app-tab-requests')),
      );
      assert.equal(declared.length, 20);
      assert.equal(declared[0], `${server.origin}/goods/5`);
      assert.equal(declared[19], `${server.origin}/goods/24`);
    } finally {
      await patched.close();
    }
  });

  test('without a previous function, unusable URLs give null and navigable ones still request', async () => {
    const pageUrl = server.addPage('<p>shop</p>');
    const patched = await openPage(harness, pageUrl, { setup: () => { window.open = undefined; } });
    try {
      const results = await patched.page.evaluate(() => [
        window.open('mailto:shop@velora.com'),
        window.open('/goods/2') === window,
      ]);
      await patched.settle();
      assert.deepEqual(results, [null, true]);
      assert.deepEqual(patched.appTabRequests(), [new URL('/goods/2', pageUrl).href]);
    } finally {
      await patched.close();
    }
  });
});
