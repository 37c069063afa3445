import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { beforeEach, describe, expect, it } from 'vitest'

// The stand-alone download page: its markup and its one inline script, run against a given address.
const here = dirname(fileURLToPath(import.meta.url))
const html = readFileSync(resolve(here, '../../public/download.html'), 'utf8')
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1])

const SITE = 'https://download.velora-live.com'
const INSTALLERS = {
  'download-windows': 'velora-c-app_0.1.0_x64-setup.exe',
  'download-android': 'app-universal-release.apk',
  'download-ios': 'velora-c-app.ipa',
} as const

type HappyWindow = { happyDOM: { setURL(url: string): void } }

/** Loads the page at `url` without running its script, then runs the inline script once. */
function openPage(url: string): void {
  const page = new DOMParser().parseFromString(html, 'text/html')
  document.head.innerHTML = page.head.innerHTML
  document.body.innerHTML = page.body.innerHTML
  const happyWindow = window as unknown as HappyWindow
  happyWindow.happyDOM.setURL(url)
  new Function(scripts[0])()
}

function block(): HTMLElement {
  return document.getElementById('referral-info') as HTMLElement
}

function targets(): Record<string, string | null> {
  return Object.fromEntries(
    Object.keys(INSTALLERS).map((id) => [id, document.getElementById(id)!.getAttribute('href')]),
  )
}

function installerTargets(suffix: string): Record<string, string> {
  return Object.fromEntries(Object.entries(INSTALLERS).map(([id, file]) => [id, file + suffix]))
}

beforeEach(() => {
  localStorage.clear()
})

describe('download page', () => {
  it('carries a single inline script and starts with every target at "#"', () => {
    expect(scripts).toHaveLength(1)
    const page = new DOMParser().parseFromString(html, 'text/html')
    for (const id of Object.keys(INSTALLERS)) {
      expect(page.getElementById(id)!.getAttribute('href')).toBe('#')
    }
  })

  it.each([
    ['invite is searched before referral', `${SITE}/download.html?referral=x&invite=y`, 'y'],
    ['a later key is used when the earlier ones are absent', `${SITE}/download.html?utm=a&r=R7`, 'R7'],
    ['an empty value does not decide', `${SITE}/download.html?invite=&code=C3`, 'C3'],
    ['the deciding value is trimmed', `${SITE}/download.html?code=%20AB12%20`, 'AB12'],
    ['the query comes before the fragment and the path', `${SITE}/share/P1?r=Q2#/x?invite=H3`, 'Q2'],
    ['a query in the fragment', `${SITE}/download.html#/x?r=Q1`, 'Q1'],
    ['the whole fragment after its first "?"', `${SITE}/download.html#/x?from=a?b&r=Q1`, 'Q1'],
    ['the fragment comes before the path', `${SITE}/invite/P1#/home?code=H1`, 'H1'],
    ['a fragment query without a key leaves the path', `${SITE}/invite/P1#/home?tab=2`, 'P1'],
    ['the segment after a marker, decoded', `${SITE}/share/VIP%20Club`, 'VIP Club'],
    ['markers in any case, the first one decides', `${SITE}/Download/D1/share/S1`, 'D1'],
    ['empty segments are dropped', `${SITE}//referral//K9/`, 'K9'],
    ['encoded Chinese text', `${SITE}/invite/%E5%BA%97%E4%B8%BB`, '店主'],
  ])('stores the code: %s', (_case, url, code) => {
    openPage(url)
    expect(localStorage.getItem('referral_code')).toBe(code)
    expect(getComputedStyle(block()).display).toBe('block')
    expect(document.getElementById('referral-code')!.textContent).toBe(code)
    expect(targets()).toEqual(installerTargets('?invite=' + encodeURIComponent(code)))
  })

  it.each([
    ['no query, fragment or marker', `${SITE}/download.html`],
    ['a blank invite ends the search before code', `${SITE}/download.html?invite=%20&code=abc`],
    ['a blank fragment value ends the search before the path', `${SITE}/share/P1#/x?r=%20%20`],
    ['a marker as the last segment', `${SITE}/files/share`],
    ['a marker followed only by an empty segment', `${SITE}/invite/`],
    ['a key that is not searched', `${SITE}/download.html?ref=abc`],
  ])('stores nothing and links plainly: %s', (_case, url) => {
    openPage(url)
    expect(localStorage.getItem('referral_code')).toBeNull()
    expect(getComputedStyle(block()).display).toBe('none')
    expect(targets()).toEqual(installerTargets(''))
  })

  it('encodes the code into the targets and shows it as text, not markup', () => {
    openPage(`${SITE}/download.html?invite=${encodeURIComponent('<b>A&B</b> ?#')}`)
    const shown = document.getElementById('referral-code')!
    expect(shown.textContent).toBe('<b>A&B</b> ?#')
    expect(shown.children).toHaveLength(0)
    expect(targets()).toEqual(installerTargets('?invite=%3Cb%3EA%26B%3C%2Fb%3E%20%3F%23'))
  })

  it.each([
    ['a cut-off escape', `${SITE}/invite/%E5%BA%97%E4%B8`],
    ['a bare percent sign', `${SITE}/share/100%`],
    ['an escape that is not UTF-8', `${SITE}/referral/%FF`],
  ])('treats a segment with %s after a marker as no code', (_case, url) => {
    expect(() => openPage(url)).not.toThrow()
    expect(localStorage.getItem('referral_code')).toBeNull()
    expect(getComputedStyle(block()).display).toBe('none')
    expect(targets()).toEqual(installerTargets(''))
  })
})
