// The URL opener's page script in the main window: links meant for a new
// window go to the system's default handler, everything else is left alone.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'

const here = dirname(fileURLToPath(import.meta.url))
const script = readFileSync(resolve(here, '../../../platform/page-api/opener.js'), 'utf8')

const invoke = vi.fn(() => Promise.resolve(null))

beforeAll(() => {
  // A click left to the page would navigate the test page to the real site; the tests only look
  // at whether the script took the click, so the test page never navigates (no network look-up).
  const settings = (window as unknown as { happyDOM: { settings: { navigation: { disableMainFrameNavigation: boolean } } } }).happyDOM.settings
  settings.navigation.disableMainFrameNavigation = true
  ;(window as unknown as { __SHELLKIT_INTERNALS__: unknown }).__SHELLKIT_INTERNALS__ = { invoke }
  new Function(script)()
  new Function(script)() // a second evaluation installs nothing more
})

afterEach(() => {
  invoke.mockClear()
  document.body.innerHTML = ''
})

function clickLink(attrs: Record<string, string>, init: MouseEventInit = {}, inner = false) {
  const a = document.createElement('a')
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v)
  const span = document.createElement('span')
  a.appendChild(span)
  document.body.appendChild(a)
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
  ;(inner ? span : a).dispatchEvent(event)
  return event
}

describe('opener page script', () => {
  it.each([
    ['target _blank', { href: 'https://velora.com/a', target: '_blank' }, {}, false, 'https://velora.com/a'],
    ['Ctrl click', { href: 'https://velora.com/b' }, { ctrlKey: true }, false, 'https://velora.com/b'],
    ['Shift click', { href: 'mailto:a@b.c' }, { shiftKey: true }, false, 'mailto:a@b.c'],
    ['click inside the link', { href: 'tel:123', target: '_BLANK' }, {}, true, 'tel:123'],
  ])('%s opens the URL outside the app', (_name, attrs, init, inner, url) => {
    const event = clickLink(attrs, init, inner)
    expect(event.defaultPrevented).toBe(true)
    expect(invoke).toHaveBeenCalledTimes(1)
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url })
  })

  it.each([
    ['plain click', { href: 'https://velora.com/' }, {}],
    ['Alt click', { href: 'https://velora.com/', target: '_blank' }, { altKey: true }],
    ['Meta click', { href: 'https://velora.com/', target: '_blank' }, { metaKey: true }],
    ['middle button', { href: 'https://velora.com/', target: '_blank' }, { button: 1 }],
    ['script URL', { href: 'javascript:void(0)', target: '_blank' }, {}],
    ['file URL', { href: 'file:///etc/passwd', target: '_blank' }, {}],
  ])('%s is left to the page', (_name, attrs, init) => {
    const event = clickLink(attrs, init)
    expect(invoke).not.toHaveBeenCalled()
    expect(event.defaultPrevented).toBe(false)
  })

  it('leaves a click the page already handled', () => {
    const a = document.createElement('a')
    a.href = 'https://velora.com/'
    a.target = '_blank'
    a.addEventListener('click', (e) => e.preventDefault())
    document.body.appendChild(a)
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(invoke).not.toHaveBeenCalled()
  })
})
