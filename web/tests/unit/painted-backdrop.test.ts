import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import PaintedBackdrop, { type BackdropLayer } from '@/components/shared/PaintedBackdrop.vue'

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

/** Mounts the backdrop in a box of `width` × `height`; the events it reported and the box. */
function mountIn(layers: readonly BackdropLayer[], width: number, height: number, context: unknown) {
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
        h('div', { class: 'box', style: '--tone: #123456' }, [h(PaintedBackdrop, { layers, onPainted: (value: boolean) => painted.push(value) })]),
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
    const { painted } = mountIn([{ kind: 'linear', angle, stops: [['#fff', 0], ['--tone', 1]] }], 400, 300, context)
    expect(painted).toEqual([true])
    expect(calls.find(([name]) => name === 'linear')).toEqual(['linear', ...line])
    expect(calls.filter(([name]) => name === 'stop')).toEqual([
      ['stop', 0, '#fff'],
      ['stop', 1, '#123456'],
    ])
  })

  it('paints the layers bottom first, at the device pixel ratio, and again only for a new size', () => {
    const { calls, context } = recordingContext()
    vi.stubGlobal('devicePixelRatio', 2)
    const { painted, size, canvas } = mountIn(
      [
        { kind: 'corner-glow', stops: [['rgba(255, 126, 72, 0.16)', 0], ['rgba(255, 126, 72, 0)', 0.42]] },
        { kind: 'linear', angle: 90, stops: [['#fff', 0], ['#000', 1]] },
      ],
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
  })

  it.each([
    { name: 'no 2D context', context: null, width: 400 },
    { name: 'a custom property that is not set', context: recordingContext('').context, width: 400 },
    { name: 'an empty box', context: recordingContext().context, width: 0 },
  ])('reports nothing painted with $name, so that the CSS background stays', ({ context, width }) => {
    const { painted } = mountIn([{ kind: 'linear', angle: 90, stops: [['--missing', 0]] }], width, 300, context)
    expect(painted).toEqual([false])
  })
})
