import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, shallowRef } from 'vue'
import { mount } from '@vue/test-utils'
import { useMemberScope } from '@/composables/useMemberScope'
import { notifyLoginChanged } from '@/services/pageEvents'

function memberView(name: string, log: string[]) {
  return defineComponent({
    name,
    setup() {
      useMemberScope({ clear: () => log.push(`${name}:clear`), reload: () => log.push(`${name}:reload`) })
      return () => h('div', name)
    },
  })
}

afterEach(() => {
  localStorage.clear()
})

describe('useMemberScope', () => {
  it('clears every view at once and reloads the one on screen; a cached view reloads when shown next', async () => {
    localStorage.setItem('token', 'member-b')
    const log: string[] = []
    const First = memberView('first', log)
    const Second = memberView('second', log)
    const current = shallowRef<unknown>(First)
    const wrapper = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [h(current.value as never)]) }))
    current.value = Second
    await nextTick()
    log.length = 0

    notifyLoginChanged()
    expect(log).toEqual(['first:clear', 'second:clear', 'second:reload'])

    log.length = 0
    current.value = First
    await nextTick()
    expect(log).toEqual(['first:reload'])

    // Shown again without a change of member: nothing is loaded twice.
    log.length = 0
    current.value = Second
    await nextTick()
    current.value = First
    await nextTick()
    expect(log).toEqual([])
    wrapper.unmount()
  })

  it('after a sign-out clears without loading, and stops listening once unmounted', () => {
    const log: string[] = []
    const reload = vi.fn()
    const wrapper = mount(
      defineComponent({
        setup() {
          useMemberScope({ clear: () => log.push('clear'), reload })
          return () => h('div')
        },
      }),
    )
    notifyLoginChanged()
    expect(log).toEqual(['clear'])
    expect(reload).not.toHaveBeenCalled()
    wrapper.unmount()
    notifyLoginChanged()
    expect(log).toEqual(['clear'])
  })
})
