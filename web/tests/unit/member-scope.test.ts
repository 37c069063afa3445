import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, shallowRef } from 'vue'
import { mount } from '@vue/test-utils'
import { guardMember, isMemberChanged, memberTicket, useMemberScope } from '@/composables/useMemberScope'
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

  it('a ticket of the last member is stale in every listener of the change, and its guarded work is dropped', async () => {
    const ticket = memberTicket()
    const seenInListener: boolean[] = []
    const listener = () => seenInListener.push(ticket.isCurrent())
    window.addEventListener('vl-login-success', listener)
    let settle: (value: string) => void = () => {}
    const guarded = guardMember(new Promise<string>((resolve) => (settle = resolve)), ticket)
    const failing = guardMember(Promise.reject(new Error('服务器繁忙')), memberTicket())

    notifyLoginChanged()
    window.removeEventListener('vl-login-success', listener)
    settle('甲的回复')
    expect(seenInListener).toEqual([false])
    expect(isMemberChanged(await guarded.catch((error: unknown) => error))).toBe(true)
    expect(isMemberChanged(await failing.catch((error: unknown) => error))).toBe(true)
    // Work of the member signed in now goes through as it is.
    await expect(guardMember(Promise.resolve('乙的回复'))).resolves.toBe('乙的回复')
    await expect(guardMember(Promise.reject(new Error('服务器繁忙')))).rejects.toThrow('服务器繁忙')
  })
})
