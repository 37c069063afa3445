// The chat view takes every colour that a theme token covers from the token: no literal in its
// styles repeats a token's value.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const here = dirname(fileURLToPath(import.meta.url))
const source = (path: string) => readFileSync(resolve(here, '../../src', path), 'utf8')

const COLOUR = /#[0-9a-f]{3,8}\b|rgba?\([^)]*\)/gi

/** A colour literal as "r,g,b,alpha in 0..255", or null when it is not one. */
function canonical(literal: string): string | null {
  const text = literal.toLowerCase()
  if (text.startsWith('#')) {
    let hex = text.slice(1)
    if (hex.length === 3 || hex.length === 4) hex = [...hex].map((digit) => digit + digit).join('')
    if (hex.length === 6) hex += 'ff'
    if (hex.length !== 8) return null
    return [0, 2, 4, 6].map((at) => Number.parseInt(hex.slice(at, at + 2), 16)).join(',')
  }
  const parts = text.replace(/^rgba?\(|\)$/g, '').split(',').map((part) => Number(part.trim()))
  if (parts.length < 3 || parts.some((part) => !Number.isFinite(part))) return null
  const alpha = parts.length > 3 ? Math.round(parts[3]! * 255) : 255
  return [parts[0], parts[1], parts[2], alpha].join(',')
}

/** Canonical colour → the first token whose whole value is that colour. */
function themeColours(): Map<string, string> {
  const colours = new Map<string, string>()
  for (const match of source('styles/theme.css').matchAll(/(--vl-[\w-]+):\s*([^;]+);/g)) {
    const value = match[2]!.trim()
    const colour = /^(#[0-9a-f]{3,8}|rgba?\([^)]*\))$/i.test(value) ? canonical(value) : null
    if (colour && !colours.has(colour)) colours.set(colour, match[1]!)
  }
  return colours
}

const styleBlocks = (text: string) => [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((match) => match[1]).join('\n')

describe('chat view colours', () => {
  const tokens = themeColours()

  it.each([
    'views/service/ServiceContent.vue',
    'views/service/CustomerServicePageView.vue',
    'components/chat/ChatComposer.vue',
    'components/chat/ChatMessageItem.vue',
  ])('%s writes no literal colour that a token covers', (path) => {
    const covered = (styleBlocks(source(path)).match(COLOUR) ?? [])
      .map((literal) => ({ literal, token: tokens.get(canonical(literal) ?? '') }))
      .filter((entry) => entry.token !== undefined)
      .map((entry) => `${entry.literal} → var(${entry.token})`)
    expect(covered).toEqual([])
  })
})
