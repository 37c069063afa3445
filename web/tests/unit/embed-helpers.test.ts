import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { closeStaleStoreWebviews } from '@/components/embed/closeStaleStoreWebviews'
import { describeFailure, logDebugRecord } from '@/components/embed/diagnostics'
import { parseCoverHeight } from '@/components/embed/embedConstants'
import {
  createLabelMaker,
  isMainDomainUrl,
  isStoreOrShortLinkUrl,
  makeInstanceId,
  resolveEmbedUrl,
  STORE_DESKTOP_HOME_URL,
} from '@/components/embed/storeUrl'
import { hasBlockingOverlay } from '@/components/embed/surfacePlacement'
import { fakeBridge, FakeWebview, requestsOf, resetFakeShell, shell } from './fakeShell'

vi.mock('@/platform/bridge', async () => (await import('./fakeShell')).fakeBridge)

beforeEach(() => {
  resetFakeShell()
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('marketplace URL tests', () => {
  it.each([
    // url, main domain, store or short link
    ['https://velora.com', true, true],
    ['https://velora.com/', true, true],
    ['http://www.velora.com/item?id=1', true, true],
    ['HTTPS://M.VELORA.COM/', true, true],
    ['https://a.b-c.velora.com/x', true, true],
    ['https://velora.link/abc', false, true],
    ['https://s.velora.link', false, true],
    ['https://www.velora.com:8443/', false, false],
    ['https://www.velora.com?x=1', false, false],
    ['https://www.velora.com#top', false, false],
    ['https://user@www.velora.com/', false, false],
    ['https://evilvelora.com/', false, false],
    ['https://velora.com.evil.com/', false, false],
    ['https://velora.comx/', false, false],
    ['https://www_x.velora.com/', false, false],
    ['ftp://velora.com/', false, false],
    ['//velora.com/', false, false],
    [' https://velora.com/', false, false],
    ['', false, false],
  ])('%s → main domain %s, store or short link %s', (url, main, store) => {
    expect(isMainDomainUrl(url)).toBe(main)
    expect(isStoreOrShortLinkUrl(url)).toBe(store)
  })

  it.each([
    ['', true, ''],
    ['https://m.velora.com/', true, STORE_DESKTOP_HOME_URL],
    ['https://m.velora.com/', false, 'https://m.velora.com/'],
    ['https://velora.link/a', true, 'https://velora.link/a'],
    ['https://www.velora.com:8443/', true, 'https://www.velora.com:8443/'],
  ])('resolveEmbedUrl(%s, fallback %s) → %s', (url, fallback, expected) => {
    expect(resolveEmbedUrl(url, fallback)).toBe(expected)
  })

  it('the desktop home page lies on the main domain', () => {
    expect(isMainDomainUrl(STORE_DESKTOP_HOME_URL)).toBe(true)
  })
})

describe('labels', () => {
  it.each([
    [0.123456789, '4fzzzxjy'],
    [1e-7, '000061oe'],
    [0.5, 'i'],
    [0, ''],
  ])('instance id from %s is %s', (random, expected) => {
    expect(makeInstanceId(() => random)).toBe(expected)
  })

  it('counts up per instance and picks the base by URL kind; labels are never reused', () => {
    const makeLabel = createLabelMaker('abcd1234')
    expect(makeLabel('https://www.velora.com/')).toBe('vl-official-desktop-abcd1234-1')
    expect(makeLabel('https://velora.link/x')).toBe('vl-official-abcd1234-2')
    expect(makeLabel('https://www.velora.com:8443/')).toBe('vl-official-abcd1234-3')
    expect(makeLabel('https://www.velora.com/')).toBe('vl-official-desktop-abcd1234-4')
    expect(createLabelMaker('zz')('https://example.com/')).toBe('vl-official-zz-1')
  })
})

describe('describeFailure', () => {
  const cyclic: Record<string, unknown> = {}
  cyclic.self = cyclic
  it.each([
    ['none', undefined, ''],
    ['null', null, ''],
    ['an exception', new Error('boom'), 'boom'],
    ['a text', 'refused', 'refused'],
    ['a payload member', { payload: 'inner' }, 'inner'],
    ['a null payload member', { payload: null }, ''],
    ['a message member', { message: 'msg', error: 'err' }, 'msg'],
    ['an error member', { message: '', error: 'err' }, 'err'],
    ['another object', { code: 7 }, '{\n  "code": 7\n}'],
    ['an unserialisable object', cyclic, '[object Object]'],
    ['a number', 42, '42'],
  ])('%s', (_name, value, expected) => {
    expect(describeFailure(value)).toBe(expected)
  })
})

describe('logDebugRecord', () => {
  it.each([
    ['a text payload', 'x'],
    ['null', null],
  ])('%s is an empty payload', (_name, payload) => {
    logDebugRecord(payload, 'vl-official-a-1')
    expect(console.log).toHaveBeenCalledWith('[VlOfficialEmbed][debug] empty payload')
  })

  it('fills in defaults: stage "unknown", the instance label, empty url and message', () => {
    logDebugRecord({}, 'vl-official-a-1')
    expect(console.log).toHaveBeenCalledWith('[VlOfficialEmbed][debug:unknown] ', {
      stage: 'unknown',
      label: 'vl-official-a-1',
      url: '',
      message: '',
    })
  })
})

describe('closeStaleStoreWebviews', () => {
  function existing(...labels: string[]): void {
    shell.existing.push(...labels.map((label) => new FakeWebview({ label: 'main' }, label)))
  }
  const PARKED_AND_CLOSED = ['hide', 'setAutoResize false', 'setPosition {"x":-99999,"y":-99999}', 'setSize {"width":1,"height":1}', 'close']

  it('closes every store web view but the excepted one, and nothing else', async () => {
    existing('main', 'vl-official-aaaa-1', 'vl-official-desktop-bbbb-2', 'vl-official-desktop-cccc-3', 'vl-officialx', 'VL-OFFICIAL-dddd-1')
    await closeStaleStoreWebviews({ exceptLabel: 'vl-official-desktop-cccc-3' })
    expect(requestsOf('vl-official-aaaa-1')).toEqual(PARKED_AND_CLOSED)
    expect(requestsOf('vl-official-desktop-bbbb-2')).toEqual(PARKED_AND_CLOSED)
    for (const label of ['main', 'vl-official-desktop-cccc-3', 'vl-officialx', 'VL-OFFICIAL-dddd-1']) expect(requestsOf(label)).toEqual([])
  })

  it('without an exception closes them all', async () => {
    existing('vl-official-aaaa-1', 'vl-official-desktop-bbbb-2')
    await closeStaleStoreWebviews()
    expect(shell.requests.filter((r) => r.operation === 'close').map((r) => r.label)).toEqual([
      'vl-official-aaaa-1',
      'vl-official-desktop-bbbb-2',
    ])
  })

  it.each([
    ['hide', '[VL WebView cleanup] Failed to hide stale webview.'],
    ['setAutoResize', '[VL WebView cleanup] Failed to move stale webview offscreen.'],
    ['setSize', '[VL WebView cleanup] Failed to move stale webview offscreen.'],
    ['close', '[VL WebView cleanup] Failed to close stale webview.'],
  ])('a failed %s is logged and the remaining steps still run', async (operation, line) => {
    existing('vl-official-aaaa-1')
    shell.failures[operation] = 'gone'
    await closeStaleStoreWebviews()
    expect(console.warn).toHaveBeenCalledWith(line, 'vl-official-aaaa-1', 'Error: gone')
    expect(requestsOf('vl-official-aaaa-1').slice(-1)).toEqual(['close'])
  })

  it('a failed listing is logged and ends the clean-up', async () => {
    shell.listFailure = 'denied'
    await closeStaleStoreWebviews()
    expect(console.warn).toHaveBeenCalledWith('[VL WebView cleanup] Failed to enumerate native webviews.', 'Error: denied')
    expect(shell.requests).toEqual([])
  })

  it('outside the desktop shell does nothing at all', async () => {
    shell.inShell = false
    existing('vl-official-aaaa-1')
    await closeStaleStoreWebviews()
    expect(fakeBridge.loadWebviewApi).not.toHaveBeenCalled()
    expect(shell.requests).toEqual([])
  })
})

describe('hasBlockingOverlay', () => {
  function layer(className: string, style: Partial<CSSStyleDeclaration> = {}, size = { width: 300, height: 200 }): void {
    const element = document.createElement('div')
    element.className = className
    Object.assign(element.style, style)
    vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({ ...size, left: 0, top: 0, x: 0, y: 0, right: 0, bottom: 0 } as DOMRect)
    document.body.appendChild(element)
  }

  it.each([
    ['a dialog', 'van-dialog', {}, undefined, true],
    ['an overlay mask', 'van-overlay', {}, undefined, true],
    ['a popup', 'van-popup van-popup--center', {}, undefined, true],
    ['an action sheet', 'van-action-sheet', {}, undefined, true],
    ['a share sheet', 'van-share-sheet', {}, undefined, true],
    ['a calendar', 'van-calendar', {}, undefined, true],
    ['a picker', 'van-picker', {}, undefined, true],
    ['a hidden dialog (display none)', 'van-dialog', { display: 'none' }, undefined, false],
    ['an invisible dialog', 'van-dialog', { visibility: 'hidden' }, undefined, false],
    ['a transparent dialog', 'van-dialog', { opacity: '0' }, undefined, false],
    ['a dialog of no size', 'van-dialog', {}, { width: 0, height: 200 }, false],
    ['a button of the kit', 'van-button', {}, undefined, false],
    ['a toast of the kit', 'van-popup van-popup--center van-toast', {}, undefined, false],
    ['a layer of our own', 'qr-preview vl-blocking-layer', {}, undefined, true],
    ['a layer of our own while it fades in', 'qr-preview vl-blocking-layer', { opacity: '0' }, undefined, true],
    ['a layer of our own that is not displayed', 'qr-preview vl-blocking-layer', { display: 'none' }, undefined, false],
  ])('%s → %s', (_name, className, style, size, expected) => {
    layer(className, style, size)
    expect(hasBlockingOverlay()).toBe(expected)
  })

  it('nothing on the page → false', () => {
    expect(hasBlockingOverlay()).toBe(false)
  })
})

describe('parseCoverHeight', () => {
  it.each([
    ['0px', 0],
    ['24px', 24],
    ['12.5rem', 12.5],
    [16, 16],
    ['-8px', 0],
    ['auto', 0],
    ['', 0],
  ])('%s → %s', (value, expected) => {
    expect(parseCoverHeight(value)).toBe(expected)
  })
})
