import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { readReferralCode, referralCodeFromUrl, saveReferralCode } from '@/services/referral'
import { checkAndSaveReferralCode, resetReferralState, useReferralCode } from '@/composables/useReferralCode'

beforeEach(() => {
  localStorage.clear()
  resetReferralState()
})

describe('referralCodeFromUrl', () => {
  it.each([
    ['https://a.test/?invite=INV&referral=REF', 'REF'],
    ['https://a.test/?referral=%20%20&invite=INV', 'INV'],
    ['https://a.test/?r=R1&code=C1', 'C1'],
    ['https://a.test/?invite_code=ic&referral_code=rc', 'ic'],
    ['https://a.test/?other=1#/home?invite=FRAG', 'FRAG'],
    ['https://a.test/?code=MAIN#/home?invite=FRAG', 'MAIN'],
    ['https://a.test/#/home', null],
    ['vl://localhost/index.html#/overview?referral=AbC', 'AbC'],
    ['https://a.test/Invite/AbC9', 'AbC9'],
    ['https://a.test/app/SHARE/%E7%BB%B4%E6%B4%9B', '维洛'],
    ['https://a.test/download/x%2Fy/more', 'x/y'],
    ['https://a.test/share', null],
    ['https://a.test/share/', null],
    ['https://a.test/invite/%E0%A4%A', null],
    ['https://a.test/path/to/page', null],
    ['not a url', null],
    ['', null],
  ])('%s → %s', (address, expected) => {
    expect(referralCodeFromUrl(address)).toBe(expected)
  })
})

describe('stored code', () => {
  it.each([
    ['  abc  ', 'abc'],
    ['   ', null],
    ['', null],
  ])('saving %j then reading gives %j', (code, expected) => {
    saveReferralCode(code)
    expect(readReferralCode()).toBe(expected)
  })

  it('an empty code leaves a stored one in place', () => {
    saveReferralCode('KEEP')
    saveReferralCode(' ')
    expect(localStorage.getItem('referral_code')).toBe('KEEP')
  })
})

describe('checking the page address', () => {
  afterEach(() => window.history.replaceState(null, '', '/'))

  it('a code in the address replaces the stored one and becomes current', () => {
    localStorage.setItem('referral_code', 'OLD')
    window.history.replaceState(null, '', '/?invite=NEW')
    const Probe = defineComponent({ setup: () => useReferralCode(), render: () => h('div') })
    const wrapper = mount(Probe)
    expect((wrapper.vm as unknown as { referralCode: string }).referralCode).toBe('NEW')
    expect(localStorage.getItem('referral_code')).toBe('NEW')
    wrapper.unmount()
  })

  it('without a code in the address the stored one stays and becomes current; a second check does nothing', () => {
    localStorage.setItem('referral_code', 'OLD')
    const Probe = defineComponent({ setup: () => useReferralCode(), render: () => h('div') })
    const wrapper = mount(Probe)
    const state = wrapper.vm as unknown as { referralCode: string; hasCheckedReferral: boolean }
    expect(state.referralCode).toBe('OLD')
    expect(state.hasCheckedReferral).toBe(true)

    window.history.replaceState(null, '', '/?invite=LATE')
    checkAndSaveReferralCode()
    expect(localStorage.getItem('referral_code')).toBe('OLD')
    wrapper.unmount()
  })

  it('takes codes handed over by the event while mounted, and stops listening on unmount', () => {
    const Probe = defineComponent({ setup: () => useReferralCode(), render: () => h('div') })
    const wrapper = mount(Probe)
    const state = wrapper.vm as unknown as { referralCode: string | null }
    window.dispatchEvent(new CustomEvent('referral-code-received', { detail: { code: ' EVT ' } }))
    expect(state.referralCode).toBe('EVT')
    expect(localStorage.getItem('referral_code')).toBe('EVT')

    for (const detail of [null, { code: '  ' }, { code: 5 }, 'text']) {
      window.dispatchEvent(new CustomEvent('referral-code-received', { detail }))
    }
    expect(state.referralCode).toBe('EVT')

    wrapper.unmount()
    window.dispatchEvent(new CustomEvent('referral-code-received', { detail: { code: 'AFTER' } }))
    expect(localStorage.getItem('referral_code')).toBe('EVT')
  })

  it('storage that refuses access is logged, not thrown', () => {
    const spy = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    try {
      expect(() => checkAndSaveReferralCode()).not.toThrow()
      expect(readReferralCode()).toBeNull()
    } finally {
      spy.mockRestore()
    }
  })
})
