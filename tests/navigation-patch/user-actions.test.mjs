// User actions in a patched page: which ones become app-tab requests, for
// which absolute target, and whether the page's own handling goes on.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage, startBrowser, startPageServer } from './harness.mjs';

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

/**
 * Runs one case: opens its page, performs the action, and checks the app-tab
 * requests (targets given relative to the page address), the tracked events
 * that got past the patch, and that intercepted actions opened no window.
 */
async function runCase({ body, touch, afterPatch, act, requests, seen }) {
  const pageUrl = server.addPage(body);
  const patched = await openPage(harness, pageUrl, { touch, afterPatch });
  try {
    await act(patched.page);
    await patched.settle();
    const expected = requests.map((target) => new URL(target, pageUrl).href);
    assert.deepEqual(patched.appTabRequests(), expected);
    if (seen) {
      assert.deepEqual(await patched.seenEvents(), seen);
    }
    if (expected.length > 0) {
      assert.deepEqual(patched.popups(), [], 'an intercepted action must not open a window');
    }
  } finally {
    await patched.close();
  }
}

const LINKS = `
  <a id="blank" href="/goods/blank?id=1" target="_blank">new tab</a>
  <a id="new-upper" href="/goods/new" target="_NEW">new window</a>
  <a id="plain" href="/goods/plain">same tab</a>
  <a id="wrapped" href="/goods/wrapped" target="_blank"><span id="inner">price</span></a>
  <a id="fragment" href="#reviews" target="_blank">reviews</a>
  <a id="self" href="index.html" target="_blank">this page</a>
  <a id="mail" href="mailto:shop@velora.com" target="_blank">mail</a>
  <a id="script" href="javascript:void(0)" target="_blank">script</a>
  <div id="data-url" data-url="../detail?sku=9">card</div>
  <div id="data-href-fragment" data-href="#top">fragment card</div>
  <div id="data-href-mail" data-href="  MAILTO:shop@velora.com ">mail card</div>
  <div id="data-href-disguised" data-href="java&#9;script:void(0)">disguised card</div>
  <svg width="200" height="40"><a id="svg-link" href="/goods/svg" target="_blank"><text x="5" y="25">svg</text></a></svg>
  <div id="host"></div>
  <p id="text">plain text</p>
`;

// An open shadow root holding a new-tab link; the event reaches the document
// retargeted to the host, the link is found on the composed path.
const withShadowLink = () => {
  const root = document.getElementById('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<a id="shadow-link" href="/goods/shadow" target="_blank">shadow</a>';
};

const BLANK_LINK_TWICE = ['/goods/blank?id=1', '/goods/blank?id=1'];

describe('pointer and touch actions on links and data elements', () => {
  const cases = [
    { name: 'primary click on a target _blank link', act: (p) => p.click('#blank'), requests: BLANK_LINK_TWICE, seen: [] },
    { name: 'primary click on a target _NEW link (any letter case)', act: (p) => p.click('#new-upper'), requests: ['/goods/new', '/goods/new'], seen: [] },
    { name: 'Ctrl-click on a plain link', act: (p) => p.click('#plain', { modifiers: ['Control'] }), requests: ['/goods/plain', '/goods/plain'], seen: [] },
    { name: 'Shift-click on a plain link', act: (p) => p.click('#plain', { modifiers: ['Shift'] }), requests: ['/goods/plain', '/goods/plain'], seen: [] },
    { name: 'Meta-click on a plain link', act: (p) => p.click('#plain', { modifiers: ['Meta'] }), requests: ['/goods/plain', '/goods/plain'], seen: [] },
    { name: 'middle click on a plain link (pointerup, auxclick)', act: (p) => p.click('#plain', { button: 'middle' }), requests: ['/goods/plain', '/goods/plain'], seen: [] },
    { name: 'touch tap on a target _blank link (pointerup, touchend; no emulated click)', touch: true, act: (p) => p.tap('#blank'), requests: BLANK_LINK_TWICE, seen: [] },
    { name: 'click on a span inside a target _blank link uses the link', act: (p) => p.click('#inner'), requests: ['/goods/wrapped', '/goods/wrapped'], seen: [] },
    { name: 'link inside an open shadow root', afterPatch: withShadowLink, act: (p) => p.click('#shadow-link'), requests: ['/goods/shadow', '/goods/shadow'], seen: [] },
    { name: 'Ctrl-click on an element with only data-url, resolved against the page', act: (p) => p.click('#data-url', { modifiers: ['Control'] }), requests: ['../detail?sku=9', '../detail?sku=9'], seen: [] },
    { name: 'fragment-only href on a target _blank link resolves to another address', act: (p) => p.click('#fragment'), requests: ['#reviews', '#reviews'], seen: [] },
    { name: 'marked link whose target was removed later', afterPatch: () => document.getElementById('blank').removeAttribute('target'), act: (p) => p.click('#blank'), requests: BLANK_LINK_TWICE, seen: [] },

    { name: 'right click on a target _blank link (context menu, no intent)', act: (p) => p.click('#blank', { button: 'right' }), requests: [], seen: ['pointerup', 'auxclick'] },
    { name: 'Alt-click on a data-href element (Alt is no intent)', act: (p) => p.click('#data-url', { modifiers: ['Alt'] }), requests: [], seen: ['pointerup', 'click'] },
    { name: 'target _blank link to exactly the current address', act: (p) => p.click('#self'), requests: [], seen: ['pointerup', 'click'] },
    { name: 'target _blank mailto link', act: (p) => p.click('#mail'), requests: [], seen: ['pointerup', 'click'] },
    { name: 'target _blank script-URL link', act: (p) => p.click('#script'), requests: [], seen: ['pointerup', 'click'] },
    { name: 'SVG link with target _blank (link property is not text)', act: (p) => p.click('#svg-link text'), requests: [], seen: ['pointerup', 'click'] },
    { name: 'Ctrl-click on data-href "#top" (fragment only)', act: (p) => p.click('#data-href-fragment', { modifiers: ['Control'] }), requests: [], seen: ['pointerup', 'click'] },
    { name: 'Ctrl-click on data-href with a padded upper-case mailto', act: (p) => p.click('#data-href-mail', { modifiers: ['Control'] }), requests: [], seen: ['pointerup', 'click'] },
    { name: 'Ctrl-click on data-href with a script URL split by a tab', act: (p) => p.click('#data-href-disguised', { modifiers: ['Control'] }), requests: [], seen: ['pointerup', 'click'] },
    { name: 'primary click outside any navigable element', act: (p) => p.click('#text'), requests: [], seen: ['pointerup', 'click'] },
  ];

  for (const testCase of cases) {
    test(testCase.name, () => runCase({ body: LINKS, ...testCase }));
  }

  test('primary click on a plain link navigates normally without a request', async () => {
    const pageUrl = server.addPage(LINKS);
    const patched = await openPage(harness, pageUrl);
    try {
      await Promise.all([
        patched.page.waitForURL(new URL('/goods/plain', pageUrl).href),
        patched.page.click('#plain'),
      ]);
      await patched.settle();
      assert.deepEqual(patched.appTabRequests(), []);
    } finally {
      await patched.close();
    }
  });
});

describe('links that change after installation', () => {
  test('links added later are marked by the observer and stay intents through the mark', async () => {
    const pageUrl = server.addPage('<div id="list"></div>');
    const patched = await openPage(harness, pageUrl, {
      afterPatch: () => {
        const item = document.createElement('section');
        item.innerHTML = '<a id="nested" href="/goods/nested" target="_blank">nested</a><a id="kept" href="/goods/kept">kept</a>';
        const direct = document.createElement('a');
        direct.id = 'direct';
        direct.href = '/goods/direct';
        direct.target = '_new';
        direct.textContent = 'direct';
        document.getElementById('list').append(item, direct);
      },
    });
    try {
      const marks = await patched.page.evaluate(() => ['nested', 'kept', 'direct'].map(
        (id) => document.getElementById(id).getAttribute('data-vl-app-tab')));
      assert.deepEqual(marks, ['1', null, '1']);

      await patched.page.evaluate(() => document.getElementById('nested').removeAttribute('target'));
      await patched.page.click('#nested');
      await patched.settle();
      const target = new URL('/goods/nested', pageUrl).href;
      assert.deepEqual(patched.appTabRequests(), [target, target]);
    } finally {
      await patched.close();
    }
  });

  test('a link that gets target _blank later is not marked but is an intent at event time', async () => {
    const pageUrl = server.addPage('<a id="late" href="/goods/late">late</a>');
    const patched = await openPage(harness, pageUrl, {
      afterPatch: () => document.getElementById('late').setAttribute('target', '_blank'),
    });
    try {
      assert.equal(await patched.page.getAttribute('#late', 'data-vl-app-tab'), null);
      await patched.page.click('#late');
      await patched.settle();
      const target = new URL('/goods/late', pageUrl).href;
      assert.deepEqual(patched.appTabRequests(), [target, target]);
    } finally {
      await patched.close();
    }
  });
});

describe('forms aimed at a new window', () => {
  const FORMS = `
    <form id="search" action="/goods/search" method="get" target="_blank">
      <input id="keyword" name="q" value="手机">
      <button id="go" type="submit">搜索</button>
    </form>
    <form id="quick" action="quick?from=form" target="_new"><input id="only" name="q" value="1"></form>
    <form id="no-action" target="_blank"><input name="q" value="1"></form>
  `;
  const submit = (selector) => (p) => p.evaluate((s) => document.querySelector(s).requestSubmit(), selector);
  const SEARCH = ['/goods/search', '/goods/search'];

  const cases = [
    { name: 'click on the submit button (pointerup, click; fields not carried)', act: (p) => p.click('#go'), requests: SEARCH, seen: [] },
    { name: 'Enter in a field clicks the default button once', act: (p) => p.press('#keyword', 'Enter'), requests: ['/goods/search'], seen: [] },
    { name: 'primary click in a text field finds the form', act: (p) => p.click('#keyword'), requests: SEARCH, seen: [] },
    { name: 'submission by page code', act: submit('#search'), requests: ['/goods/search'], seen: ['submit:prevented'] },
    { name: 'Enter in a form without a submit button', act: (p) => p.press('#only', 'Enter'), requests: ['quick?from=form'], seen: ['submit:prevented'] },
    { name: 'form without action submits to the current address: no request', act: submit('#no-action'), requests: [], seen: ['submit'] },
  ];

  for (const testCase of cases) {
    test(testCase.name, () => runCase({ body: FORMS, ...testCase }));
  }
});
