/**
 * Reads the CSS backgrounds `PaintedBackdrop` paints: a list of layers, the first on top, each
 * `linear-gradient(<angle>deg, <stops>)` or `radial-gradient(circle at top left, <stops>)`; a stop
 * is a colour with an optional percentage, and stops without one are spread as CSS spreads them.
 * Anything else is not read (null), and the CSS background stays.
 */
export type BackdropStop = readonly [color: string, at: number]
export type BackdropLayer =
  /** `linear-gradient(<angle>deg, …)` over the whole box. */
  | { kind: 'linear'; angle: number; stops: readonly BackdropStop[] }
  /** `radial-gradient(circle at top left, …)`: its 100 % reaches the farthest corner. */
  | { kind: 'corner-glow'; stops: readonly BackdropStop[] }

/** Longest background text read; a theme token is far shorter. */
const MAX_TEXT = 2000

/** `text` cut at the commas outside parentheses, each part trimmed. */
function topLevelParts(text: string): string[] {
  const parts: string[] = []
  let depth = 0
  let start = 0
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i]
    if (c === '(') depth += 1
    else if (c === ')') depth -= 1
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim())
      start = i + 1
    }
    if (depth < 0) return []
  }
  if (depth !== 0) return []
  parts.push(text.slice(start).trim())
  return parts
}

function readStops(parts: readonly string[]): BackdropStop[] | null {
  if (parts.length < 2) return null
  const stops: Array<[string, number | null]> = []
  for (const part of parts) {
    const match = /^(.*?)(?:\s+(-?\d+(?:\.\d+)?)%)?$/.exec(part)
    const color = match?.[1]?.trim() ?? ''
    if (!color) return null
    stops.push([color, match?.[2] !== undefined ? Number(match[2]) / 100 : null])
  }
  // As CSS: the first stop at 0 and the last at 100 % when not given, and those between spread
  // evenly between the stops around them that have a place.
  if (stops[0]![1] === null) stops[0]![1] = 0
  if (stops[stops.length - 1]![1] === null) stops[stops.length - 1]![1] = 1
  for (let i = 1; i < stops.length; i += 1) {
    if (stops[i]![1] !== null) continue
    let next = i
    while (stops[next]![1] === null) next += 1
    const from = stops[i - 1]![1]!
    const to = stops[next]![1]!
    for (let k = i; k < next; k += 1) stops[k]![1] = from + ((to - from) * (k - i + 1)) / (next - i + 1)
  }
  let last = 0
  return stops.map(([color, at]) => {
    // A stop before an earlier one sits at the earlier one's place.
    last = Math.max(last, at!)
    return [color, last] as const
  })
}

export function parseBackdrop(text: string): BackdropLayer[] | null {
  const value = text.trim()
  if (!value || value.length > MAX_TEXT) return null
  const layers: BackdropLayer[] = []
  for (const part of topLevelParts(value)) {
    const match = /^(linear|radial)-gradient\((.*)\)$/s.exec(part)
    if (!match) return null
    const args = topLevelParts(match[2]!)
    if (match[1] === 'linear') {
      const angle = /^(-?\d+(?:\.\d+)?)deg$/.exec(args[0] ?? '')
      const stops = readStops(angle ? args.slice(1) : args)
      if (!stops) return null
      layers.push({ kind: 'linear', angle: angle ? Number(angle[1]) : 180, stops })
    } else {
      if (args[0]?.replace(/\s+/g, ' ') !== 'circle at top left' && args[0]?.replace(/\s+/g, ' ') !== 'circle at left top') return null
      const stops = readStops(args.slice(1))
      if (!stops) return null
      layers.push({ kind: 'corner-glow', stops })
    }
  }
  return layers.length > 0 ? layers : null
}
