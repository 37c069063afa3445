// Every component takes a colour that a theme token covers from the token: no literal in a
// component's styles repeats a token's value.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const srcRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../src')
const source = (path: string) => readFileSync(resolve(srcRoot, path), 'utf8')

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

function components(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = resolve(folder, entry.name)
    if (entry.isDirectory()) return components(path)
    return entry.name.endsWith('.vue') ? [relative(srcRoot, path)] : []
  })
}

describe('theme colours', () => {
  const tokens = themeColours()

  it('finds the components and the tokens', () => {
    expect(tokens.size).toBeGreaterThan(0)
    expect(components(srcRoot)).toContain('views/accounts/AccountsPageView.vue')
  })

  it.each(components(srcRoot))('%s writes no literal colour that a token covers', (path) => {
    const covered = (styleBlocks(source(path)).match(COLOUR) ?? [])
      .map((literal) => ({ literal, token: tokens.get(canonical(literal) ?? '') }))
      .filter((entry) => entry.token !== undefined)
      .map((entry) => `${entry.literal} → var(${entry.token})`)
    expect(covered).toEqual([])
  })
})
