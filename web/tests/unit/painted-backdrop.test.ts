import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import PaintedBackdrop from '@/components/shared/PaintedBackdrop.vue'
import { parseBackdrop } from '@/components/shared/backdropGradient'

type Call = [name: string, ...args: unknown[]]

/** A 2D context that notes its gradients and fills; `badColor` makes addColorStop throw as the engine does. */
function recordingContext(badColor = '') {
  const calls: Call[] = []
  const gradient = (kind: string, args: number[]) => {
    calls.push([kind, ...args.map((value) => Math.round(value * 10) / 10 + 0)])
    return {
      addColorStop: (at: number, color: string) => {
        if (color === badColor) throw new SyntaxError('bad colour')
        calls.push(['stop', at, color])
      },
    }
  }
  const context = {
    setTransform: (...args: number[]) => calls.push(['transform', ...args]),
    createLinearGradient: (...args: number[]) => gradient('linear', args),
    createRadialGradient: (...args: number[]) => gradient('radial', args),
    fillRect: (...args: number[]) => calls.push(['fill', ...args]),
    set fillStyle(_value: unknown) {},
  }
  return { calls, context }
}

let host: VueWrapper | null = null
let observed: (() => void) | null = null

afterEach(() => {
  host?.unmount()
  host = null
  observed = null
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

/** The screen's device pixel ratio and what listens for its change, as `matchMedia` tells it. */
function screenRatio(initial: number) {
  const listeners = new Map<string, () => void>()
  vi.stubGlobal('devicePixelRatio', initial)
  vi.stubGlobal('matchMedia', (query: string) => ({
    media: query,
    addEventListener: (_type: string, listener: () => void) => listeners.set(query, listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.get(query) === listener && listeners.delete(query),
  }))
  return {
    listeners,
    /** The window moves to a screen of `ratio`: the query of the old ratio stops matching. */
    moveTo(ratio: number) {
      const old = listeners.get(`(resolution: ${window.devicePixelRatio}dppx)`)
      vi.stubGlobal('devicePixelRatio', ratio)
      old?.()
    },
  }
}

/** Mounts the backdrop in a box of `width` × `height` whose `--backdrop` is `background`. */
function mountIn(background: string, width: number, height: number, context: unknown) {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never)
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback: () => void) {
        observed = callback
      }
      observe() {}
      disconnect() {}
    },
  )
  const size = { width, height }
  // The engine's layout gives the box its size; the test DOM has none.
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('box') ? size.width : 0
  })
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('box') ? size.height : 0
  })
  const painted: boolean[] = []
  host = mount(
    defineComponent({
      setup: () => () =>
        h('div', { class: 'box', style: background ? `--backdrop: ${background}` : '' }, [
          h(PaintedBackdrop, { token: '--backdrop', onPainted: (value: boolean) => painted.push(value) }),
        ]),
    }),
    { attachTo: document.body },
  )
  return { painted, size, canvas: host.find('canvas').element as HTMLCanvasElement }
}

describe('PaintedBackdrop', () => {
  it.each([
    // The gradient line of CSS: through the centre, as long as the box's extent along the angle.
    { angle: 90, line: [0, 150, 400, 150] },
    { angle: 180, line: [200, 0, 200, 300] },
    { angle: 0, line: [200, 300, 200, 0] },
    { angle: 140, line: [43.5, -36.5, 356.5, 336.5] },
  ])('draws linear-gradient($angle deg) along the line CSS uses', async ({ angle, line }) => {
    const { calls, context } = recordingContext()
    const { painted } = mountIn(`linear-gradient(${angle}deg, #fff, #123456)`, 400, 300, context)
    expect(painted).toEqual([true])
    expect(calls.find(([name]) => name === 'linear')).toEqual(['linear', ...line])
    expect(calls.filter(([name]) => name === 'stop')).toEqual([
      ['stop', 0, '#fff'],
      ['stop', 1, '#123456'],
    ])
  })

  it('paints the layers bottom first, at the device pixel ratio, and again only for a new size or ratio', () => {
    const { calls, context } = recordingContext()
    const screen = screenRatio(2)
    const { painted, size, canvas } = mountIn(
      'radial-gradient(circle at top left, rgba(255, 126, 72, 0.16), rgba(255, 126, 72, 0) 42%), linear-gradient(90deg, #fff, #000)',
      400,
      300,
      context,
    )
    expect([canvas.width, canvas.height]).toEqual([800, 600])
    expect(calls.map(([name]) => name)).toEqual(['transform', 'linear', 'stop', 'stop', 'fill', 'radial', 'stop', 'stop', 'fill'])
    // The glow's 100 % reaches the farthest corner.
    expect(calls.find(([name]) => name === 'radial')).toEqual(['radial', 0, 0, 0, 0, 0, 500])
    expect(calls.filter(([name]) => name === 'fill')).toEqual([
      ['fill', 0, 0, 400, 300],
      ['fill', 0, 0, 400, 300],
    ])
    const drawn = calls.length
    observed!()
    expect(calls).toHaveLength(drawn)
    size.width = 600
    observed!()
    expect(canvas.width).toBe(1200)
    expect(calls.length).toBeGreaterThan(drawn)
    expect(painted).toEqual([true, true, true])

    // The window moves to a screen of ratio 1, and back to one of 2: painted for each.
    const before = calls.length
    screen.moveTo(1)
    expect([canvas.width, canvas.height]).toEqual([600, 300])
    expect(calls.slice(before)[0]).toEqual(['transform', 1, 0, 0, 1, 0, 0])
    expect([...screen.listeners.keys()]).toEqual(['(resolution: 1dppx)'])
    screen.moveTo(2)
    expect([canvas.width, canvas.height]).toEqual([1200, 600])
    expect([...screen.listeners.keys()]).toEqual(['(resolution: 2dppx)'])
    expect(painted).toEqual([true, true, true, true, true])
    host!.unmount()
    host = null
    expect(screen.listeners.size).toBe(0)
  })

  it.each([
    {
      text: 'linear-gradient(140deg, #fffaf6, rgb(244, 247, 251) 58%, #eef2f8)',
      layers: [{ kind: 'linear', angle: 140, stops: [['#fffaf6', 0], ['rgb(244, 247, 251)', 0.58], ['#eef2f8', 1]] }],
    },
    // Stops without a place spread evenly between those around them; no angle is 180deg.
    { text: 'linear-gradient(#a, #b, #c 80%, #d)', layers: [{ kind: 'linear', angle: 180, stops: [['#a', 0], ['#b', 0.4], ['#c', 0.8], ['#d', 1]] }] },
    // A stop placed before an earlier one sits at the earlier one's place.
    { text: 'linear-gradient(0deg, #a 50%, #b 20%)', layers: [{ kind: 'linear', angle: 0, stops: [['#a', 0.5], ['#b', 0.5]] }] },
    { text: 'radial-gradient(circle at top left, #f00, #0f0 42%)', layers: [{ kind: 'corner-glow', stops: [['#f00', 0], ['#0f0', 0.42]] }] },
    { text: '', layers: null },
    { text: 'url(x.png)', layers: null },
    { text: 'radial-gradient(circle at center, #f00, #0f0)', layers: null },
    { text: 'repeating-linear-gradient(90deg, #f00, #0f0 10%)', layers: null },
    { text: 'linear-gradient(90deg, #f00)', layers: null },
    { text: 'linear-gradient(90deg, #f00, #0f0', layers: null },
    { text: `linear-gradient(90deg, #f00, ${'#0f0, '.repeat(400)}#00f)`, layers: null },
  ])('reads $text', ({ text, layers }) => {
    expect(parseBackdrop(text)).toEqual(layers)
  })

  it.each([
    { name: 'no 2D context', context: null, width: 400 },
    { name: 'a custom property that is not set', context: recordingContext().context, width: 400, background: '' },
    { name: 'a colour the canvas does not take', context: recordingContext('nonsense').context, width: 400, background: 'linear-gradient(90deg, nonsense, #fff)' },
    { name: 'an empty box', context: recordingContext().context, width: 0 },
  ])('reports nothing painted with $name, so that the CSS background stays', ({ context, width, background }) => {
    const { painted } = mountIn(background ?? 'linear-gradient(90deg, #fff, #000)', width, 300, context)
    expect(painted).toEqual([false])
  })
})
