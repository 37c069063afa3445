import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import CastShadow from '@/components/shared/CastShadow.vue'
import { OWN_BACKDROP_CLASS, useOwnBackdrop } from '@/composables/useOwnBackdrop'

const marked = () => document.documentElement.classList.contains(OWN_BACKDROP_CLASS)

const Backdropped = (name: string) =>
  defineComponent({
    name,
    setup() {
      useOwnBackdrop()
      return () => h('section', name)
    },
  })
const Feed = Backdropped('FeedView')
const Chat = Backdropped('ChatView')
const Plain = defineComponent({ name: 'PlainView', setup: () => () => h('section', 'plain') })
const views = { feed: Feed, chat: Chat, plain: Plain } as const
type ViewName = keyof typeof views

let host: VueWrapper | null = null

afterEach(() => {
  host?.unmount()
  host = null
})

/** The views one after another in a kept-alive cache, as the layout shows them. */
async function showInTurn(names: ViewName[]): Promise<boolean[]> {
  const shown = ref<ViewName>(names[0])
  host = mount(
    defineComponent({
      setup: () => () => h(KeepAlive, null, [h(views[shown.value], { key: shown.value })]),
    }),
    { attachTo: document.body },
  )
  await nextTick()
  const seen = [marked()]
  for (const name of names.slice(1)) {
    shown.value = name
    await nextTick()
    await nextTick()
    seen.push(marked())
  }
  return seen
}

describe('a view with its own backdrop', () => {
  it.each<{ name: string; views: ViewName[]; marks: boolean[] }>([
    { name: 'marks the document while shown', views: ['feed', 'plain', 'feed'], marks: [true, false, true] },
    { name: 'leaves a plain view unmarked', views: ['plain', 'plain'], marks: [false, false] },
    // The one put away and the one shown may report in either order.
    { name: 'keeps the mark from one such view to the next', views: ['feed', 'chat', 'feed', 'plain'], marks: [true, true, true, false] },
  ])('$name', async ({ views: names, marks }) => {
    expect(await showInTurn(names)).toEqual(marks)
  })

  it('takes the mark away when the last one is unmounted', async () => {
    await showInTurn(['chat'])
    expect(marked()).toBe(true)
    host!.unmount()
    host = null
    expect(marked()).toBe(false)
  })
})

describe('CastShadow', () => {
  it('draws from eight pieces around and in the corners of its parent, hidden from assistive technology', () => {
    host = mount(CastShadow)
    expect(host.attributes('aria-hidden')).toBe('true')
    const pieces = host.findAll('.cast-shadow__piece').map((piece) => piece.classes().find((c) => c.includes('--')))
    expect(pieces).toEqual([
      'cast-shadow__piece--top',
      'cast-shadow__piece--right',
      'cast-shadow__piece--bottom',
      'cast-shadow__piece--left',
      'cast-shadow__piece--top-left',
      'cast-shadow__piece--top-right',
      'cast-shadow__piece--bottom-right',
      'cast-shadow__piece--bottom-left',
    ])
    expect(host.findAll('.cast-shadow__caster')).toHaveLength(8)
  })
})
