import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast, showSuccessToast } from 'vant'
import { API_ORIGIN } from '@/api/config'
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import {
  AVATAR_TOO_LARGE_TEXT,
  AVATAR_UNKNOWN_FORMAT_TEXT,
  avatarFromFile,
  AvatarError,
  centredSquare,
  cropToAvatar,
  MAX_AVATAR_BYTES,
} from '@/components/popups/avatarImage'
import { handleFieldClear } from '@/components/popups/fieldClear'
import SystemOverviewBindPopup from '@/components/popups/SystemOverviewBindPopup.vue'
import SystemOverviewProfilePopup from '@/components/popups/SystemOverviewProfilePopup.vue'
import SystemOverviewSafeCodePopup from '@/components/popups/SystemOverviewSafeCodePopup.vue'
import { createAuthBinding, type AuthBindingState } from '@/composables/useAuthBinding'
import { buildDisplayProfile, type DisplayProfile } from '@/layout/displayProfile'
import { fetchCaptcha } from '@/services/captcha'
import { hashSafeCode, verifySafeCode } from '@/services/passwordDigest'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showFailToast: vi.fn(),
  showSuccessToast: vi.fn(),
  showLoadingToast: vi.fn(),
  closeToast: vi.fn(),
}))
vi.mock('@/services/captcha', () => ({ fetchCaptcha: vi.fn(), getCaptchaKey: vi.fn(() => 'cap-1') }))
// The check of the avatar preview is tested in checked-picture.test.ts.
vi.mock('@/composables/useCheckedPicture', async () => (await import('./passThroughPictures')).passThroughPictures())
// The digest's real cost is covered elsewhere; a cheap one keeps these tests quick.
vi.mock('@/services/passwordDigest', async (importOriginal) => {
  const original = await importOriginal<typeof import('@/services/passwordDigest')>()
  return { ...original, hashSafeCode: (password: string) => original.hashSafeCode(password, 1000) }
})
import { hugePng, picture, withPngSize } from './pictures'

vi.mock('@/components/popups/avatarImage', async (importOriginal) => {
  const original = await importOriginal<typeof import('@/components/popups/avatarImage')>()
  return { ...original, avatarFromFile: vi.fn(original.avatarFromFile) }
})

const captcha = vi.mocked(fetchCaptcha)
const failToast = vi.mocked(showFailToast)
const successToast = vi.mocked(showSuccessToast)
const chooseAvatar = vi.mocked(avatarFromFile)

const PHONE = '13800138000'

function remember(entries: Array<Record<string, unknown>>) {
  localStorage.setItem('vl-system-overview-accounts', JSON.stringify(entries))
}

function signedIn(binding?: { safeCode: string }) {
  localStorage.setItem('token', 'tok')
  localStorage.setItem('user', JSON.stringify({ phone: PHONE, nickname: '会员' }))
  if (binding) localStorage.setItem('vl-system-overview-binding', JSON.stringify({ phone: PHONE, ...binding, updatedAt: '2024-01-01T00:00:00.000Z' }))
}

let wrappers: VueWrapper[] = []
function mountPopup<T>(component: T, props: Record<string, unknown>) {
  const wrapper = mount(component as never, { props, attachTo: document.body } as never) as VueWrapper
  wrappers.push(wrapper)
  return wrapper
}

const $ = <E extends Element = HTMLElement>(selector: string) => document.body.querySelector<E>(selector)
const $$ = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)]
const fieldInput = (key: string) => $<HTMLInputElement>(`[data-clear-key="${key}"] input`)
const button = (text: string) => $$('button:not([role="tab"])').find((element) => element.textContent?.trim() === text)

/** Types into a kit field the way the browser reports it, and lets the form catch up. */
async function typeInto(key: string, text: string) {
  const input = fieldInput(key)!
  input.value = text
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

beforeEach(() => {
  localStorage.clear()
  vi.clearAllMocks()
  captcha.mockResolvedValue('data:image/png;base64,CAPTCHA')
})

afterEach(() => {
  for (const wrapper of wrappers) wrapper.unmount()
  wrappers = []
  document.body.innerHTML = ''
})

describe('login form state', () => {
  it.each([
    ['no remembered login', [], null, { phone: '', rememberPassword: false, inviteCode: '' }],
    ['the newest login with "记住密码"', [{ phone: PHONE, code: 'old1', rememberPassword: true }, { phone: '13900000000', rememberPassword: true }], null, { phone: PHONE, rememberPassword: true, inviteCode: '' }],
    ['the newest login without it', [{ phone: PHONE, rememberPassword: false }, { phone: '13900000000', rememberPassword: true }], null, { phone: '', rememberPassword: false, inviteCode: '' }],
    ['a stored referral code', [], ' REF9 ', { phone: '', rememberPassword: false, inviteCode: 'REF9' }],
  ])('opening with %s prefills only phone, tick and invite code', async (_name, entries, referral, expected) => {
    remember(entries)
    if (referral) localStorage.setItem('referral_code', referral)
    const state = createAuthBinding()
    Object.assign(state.bindForm, { phone: '1', password: 'typed', code: 'zz', inviteCode: '' })
    Object.assign(state.bindErrors, { phone: 'x', password: 'x', code: 'x', inviteCode: 'x' })
    state.authMode.value = 'register'

    await state.openBindDialog()
    await nextTick()

    expect(state.bindDialogVisible.value).toBe(true)
    expect(state.authMode.value).toBe('login')
    expect(state.bindForm).toEqual({ ...expected, password: '', code: '' })
    expect(state.bindErrors).toEqual({ phone: '', password: '', code: '', inviteCode: '' })
    expect(captcha).toHaveBeenCalledTimes(1)
    expect(state.captchaImageUrl.value).toBe('data:image/png;base64,CAPTCHA')
  })

  it('switching from login to register keeps phone, password and invite code, empties captcha text and errors, and loads a new captcha', async () => {
    localStorage.setItem('referral_code', 'REF9')
    const state = createAuthBinding()
    await state.openBindDialog()
    Object.assign(state.bindForm, { phone: PHONE, password: 'abc123', code: 'ab12' })
    await nextTick()
    Object.assign(state.bindErrors, { phone: 'e', password: 'e', code: 'e', inviteCode: 'e' })
    captcha.mockClear()

    state.setAuthMode('register')
    expect(state.authMode.value).toBe('register')
    expect(state.bindForm).toMatchObject({ phone: PHONE, password: 'abc123', code: '', inviteCode: 'REF9' })
    expect(state.bindErrors).toEqual({ phone: '', password: '', code: '', inviteCode: '' })
    expect(captcha).toHaveBeenCalledTimes(1)

    captcha.mockClear()
    state.setAuthMode('register')
    expect(captcha).not.toHaveBeenCalled()
    state.setAuthMode('anything else')
    expect(state.authMode.value).toBe('login')
    expect(captcha).toHaveBeenCalledTimes(1)
  })

  it('typing a remembered phone ticks "记住密码" but never brings back the captcha text of an earlier picture; editing a field empties its message', async () => {
    remember([{ phone: PHONE, code: 'H65H3K', rememberPassword: true }, { phone: '13900000000', code: '', rememberPassword: false }])
    const state = createAuthBinding()
    await state.openBindDialog()
    Object.assign(state.bindErrors, { phone: 'e', password: 'e', code: 'e', inviteCode: 'e' })

    state.bindForm.phone = '+86 138 0013 8000'
    await nextTick()
    expect(state.bindForm).toMatchObject({ code: '', rememberPassword: true })
    expect(state.bindErrors).toMatchObject({ phone: '', password: 'e' })

    state.bindForm.code = 'mine'
    state.bindForm.phone = '13900000000'
    await nextTick()
    expect(state.bindForm.code).toBe('mine')

    state.bindForm.password = 'p'
    state.bindForm.inviteCode = 'i'
    await nextTick()
    expect(state.bindErrors).toEqual({ phone: '', password: '', code: '', inviteCode: '' })
  })

  it('closing empties the form and the captcha picture', async () => {
    const state = createAuthBinding()
    await state.openBindDialog()
    state.bindForm.phone = PHONE
    state.closeBindDialog()
    expect(state.bindDialogVisible.value).toBe(false)
    expect(state.bindForm.phone).toBe('')
    expect(state.captchaImageUrl.value).toBe('')
  })
})

describe('login form validation', () => {
  const valid = { phone: PHONE, password: 'abc123', code: 'ab12', inviteCode: '' }

  it.each([
    ['everything empty', 'login', { phone: '', password: '', code: '' }, { phone: '请输入手机号', password: '请输入密码', code: '请输入验证码', inviteCode: '' }],
    ['blanks only', 'login', { phone: '  ', password: ' ', code: ' ' }, { phone: '请输入手机号', password: '请输入密码', code: '请输入验证码', inviteCode: '' }],
    ['a phone whose second digit is 2', 'login', { phone: '12800138000' }, { phone: '请输入正确的中国大陆手机号', password: '', code: '', inviteCode: '' }],
    ['a 5-character password', 'login', { password: 'abc12' }, { phone: '', password: '密码需为6-32位英文或数字', code: '', inviteCode: '' }],
    ['a password with an underscore', 'login', { password: 'abc_123' }, { phone: '', password: '密码需为6-32位英文或数字', code: '', inviteCode: '' }],
    ['a 3-character captcha', 'login', { code: 'ab1' }, { phone: '', password: '', code: '验证码需为4-6位英文或数字', inviteCode: '' }],
    ['register without invite code', 'register', { inviteCode: '  ' }, { phone: '', password: '', code: '', inviteCode: '请输入邀请码' }],
  ])('%s', async (_name, mode, values, errors) => {
    const state = createAuthBinding()
    state.authMode.value = mode as 'login' | 'register'
    Object.assign(state.bindForm, valid, values)
    await nextTick()
    await state.submitBindForm()
    expect(state.bindErrors).toEqual(errors)
    expect(failToast).toHaveBeenCalledWith('请先完整填写并修正绑定信息')
    expect(state.isSigningIn.value).toBe(false)
  })

  it('login never asks for the invite code; a number where text belongs counts as empty', async () => {
    const state = createAuthBinding()
    Object.assign(state.bindForm, valid)
    ;(state.bindForm as unknown as Record<string, unknown>).phone = 13800138000
    await nextTick()
    await state.submitBindForm()
    expect(state.bindErrors).toEqual({ phone: '请输入手机号', password: '', code: '', inviteCode: '' })
  })
})

describe('local password', () => {
  async function stateWithForm(values: Partial<AuthBindingState['safeCodeForm']>, current?: string) {
    signedIn(current ? { safeCode: await hashSafeCode(current) } : undefined)
    const state = createAuthBinding()
    state.openSafeCodeDialog()
    Object.assign(state.safeCodeForm, values)
    await nextTick()
    return state
  }

  it('opens only for a bound profile, with empty fields and messages', () => {
    const unbound = createAuthBinding()
    unbound.openSafeCodeDialog()
    expect(unbound.safeCodeDialogVisible.value).toBe(false)

    signedIn()
    const state = createAuthBinding()
    Object.assign(state.safeCodeForm, { oldSafeCode: 'a', newSafeCode: 'b', confirmSafeCode: 'c' })
    Object.assign(state.safeCodeErrors, { oldSafeCode: 'e', newSafeCode: 'e', confirmSafeCode: 'e' })
    state.openSafeCodeDialog()
    expect(state.safeCodeDialogVisible.value).toBe(true)
    expect(state.safeCodeForm).toEqual({ oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
    expect(state.safeCodeErrors).toEqual({ oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
  })

  it.each([
    ['new empty, confirmation empty', undefined, { newSafeCode: '', confirmSafeCode: '' }, { oldSafeCode: '', newSafeCode: '请输入新密码', confirmSafeCode: '请再次输入新密码' }],
    ['new breaks the rule', undefined, { newSafeCode: 'abc', confirmSafeCode: 'abc' }, { oldSafeCode: '', newSafeCode: '密码需为6-32位英文或数字', confirmSafeCode: '' }],
    ['confirmation differs', undefined, { newSafeCode: 'abc123', confirmSafeCode: 'abc124' }, { oldSafeCode: '', newSafeCode: '', confirmSafeCode: '两次输入的新密码必须一致' }],
    ['old missing while one is set', 'old123', { newSafeCode: 'abc123', confirmSafeCode: 'abc123' }, { oldSafeCode: '请输入旧密码', newSafeCode: '', confirmSafeCode: '' }],
    ['old wrong', 'old123', { oldSafeCode: 'old124', newSafeCode: 'abc123', confirmSafeCode: 'abc123' }, { oldSafeCode: '旧密码不正确', newSafeCode: '', confirmSafeCode: '' }],
  ])('%s: messages and nothing stored', async (_name, current, values, errors) => {
    const state = await stateWithForm(values, current)
    const before = localStorage.getItem('vl-system-overview-binding')
    await state.submitSafeCodeForm()
    expect(state.safeCodeErrors).toEqual(errors)
    expect(failToast).toHaveBeenCalledWith('请先完整填写并修正安全码信息')
    expect(localStorage.getItem('vl-system-overview-binding')).toBe(before)
    expect(state.safeCodeDialogVisible.value).toBe(true)
  })

  it.each([
    ['without a local password the old field is ignored', undefined, { oldSafeCode: 'whatever', newSafeCode: ' new123 ', confirmSafeCode: 'new123' }],
    ['with one, the right old password (trimmed) is accepted', 'old123', { oldSafeCode: ' old123 ', newSafeCode: 'new123', confirmSafeCode: 'new123' }],
  ])('%s: stores a fresh digest of the new password', async (_name, current, values) => {
    const state = await stateWithForm(values, current)
    await state.submitSafeCodeForm()
    const binding = JSON.parse(localStorage.getItem('vl-system-overview-binding') ?? '{}')
    expect(binding.phone).toBe(PHONE)
    expect(binding.safeCode).not.toContain('new123')
    await expect(verifySafeCode('new123', binding.safeCode)).resolves.toBe(true)
    expect(state.profile.safeCode).toBe(binding.safeCode)
    expect(state.safeCodeDialogVisible.value).toBe(false)
    expect(successToast).toHaveBeenCalledWith('安全码已更新')
  })

  it('a failing digest keeps the stored record, keeps the popup open and says so', async () => {
    const state = await stateWithForm({ oldSafeCode: 'old123', newSafeCode: 'new123', confirmSafeCode: 'new123' }, 'old123')
    const before = localStorage.getItem('vl-system-overview-binding')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const derive = vi.spyOn(globalThis.crypto.subtle, 'deriveBits').mockRejectedValue(new DOMException('no PBKDF2', 'OperationError'))
    await state.submitSafeCodeForm()
    derive.mockRestore()
    expect(localStorage.getItem('vl-system-overview-binding')).toBe(before)
    expect(failToast).toHaveBeenCalledWith('安全码保存失败，请重试')
    expect(successToast).not.toHaveBeenCalled()
    expect(state.safeCodeDialogVisible.value).toBe(true)
  })

  it('editing a field empties its message', async () => {
    const state = await stateWithForm({})
    Object.assign(state.safeCodeErrors, { oldSafeCode: 'e', newSafeCode: 'e', confirmSafeCode: 'e' })
    state.safeCodeForm.newSafeCode = 'x'
    await nextTick()
    expect(state.safeCodeErrors).toEqual({ oldSafeCode: 'e', newSafeCode: '', confirmSafeCode: 'e' })
  })
})

describe('field clearing with the mouse', () => {
  function fieldWithIcon(key: string) {
    document.body.innerHTML = `<div data-clear-key="${key}"><input><i class="van-icon van-field__clear"><b></b></i></div>`
    return { icon: $('b')!, input: $('input')! }
  }

  it.each(['pointerdown', 'click'])('a %s on the clear icon empties the named field and stops the event', (type) => {
    const { icon } = fieldWithIcon('phone')
    const clear = vi.fn()
    const event = new Event(type, { bubbles: true, cancelable: true })
    const handled = handleFieldClear(Object.defineProperty(event, 'target', { value: icon }), { phone: clear })
    expect(handled).toBe(true)
    expect(clear).toHaveBeenCalledTimes(1)
    expect(event.defaultPrevented).toBe(true)
  })

  it('events elsewhere, or for a field without a clear action, pass untouched', () => {
    const { icon, input } = fieldWithIcon('other')
    const clear = vi.fn()
    for (const target of [input, icon]) {
      const event = Object.defineProperty(new Event('click', { cancelable: true }), 'target', { value: target })
      expect(handleFieldClear(event, { phone: clear })).toBe(false)
      expect(event.defaultPrevented).toBe(false)
    }
    expect(clear).not.toHaveBeenCalled()
  })
})

describe('SystemOverviewBindPopup', () => {
  function mountBind(props: Record<string, unknown> = {}) {
    const state = createAuthBinding()
    const wrapper = mountPopup(SystemOverviewBindPopup, { modelValue: true, form: state.bindForm, errors: state.bindErrors, ...props })
    return { state, wrapper }
  }

  it('shows the login form with its fields as described', () => {
    mountBind()
    expect($('.account-popup__title')?.textContent).toBe('登录')
    expect($('.account-popup__explanation')?.textContent).toBe('请填写系统总览展示信息')
    expect($('[aria-label="关闭登录弹窗"]')).not.toBeNull()
    const tabs = $$('[role="tab"]')
    expect($('[role="tablist"]')?.getAttribute('aria-label')).toBe('登录注册切换')
    expect(tabs.map((tab) => [tab.textContent?.trim(), tab.getAttribute('aria-selected')])).toEqual([
      ['登录', 'true'],
      ['注册', 'false'],
    ])
    const rows = ['phone', 'password', 'code'].map((key) => {
      const input = fieldInput(key)!
      return [key, input.type, input.placeholder, input.getAttribute('enterkeyhint'), input.getAttribute('autocomplete')]
    })
    expect(rows).toEqual([
      ['phone', 'tel', '请输入手机号', 'next', 'off'],
      ['password', 'password', '请输入密码', 'next', 'off'],
      ['code', 'text', '请输入验证码', 'done', 'off'],
    ])
    expect(fieldInput('phone')?.getAttribute('inputmode')).toBe('numeric')
    expect(fieldInput('inviteCode')).toBeNull()
    expect($('.system-overview-bind-popup__captcha-button')?.textContent?.trim()).toBe('加载中...')
    expect(button('登录')).toBeDefined()
    expect(document.body.textContent).toContain('记住密码')
  })

  it('the captcha button offers another try after a failed captcha instead of a loading text', () => {
    mountBind({ captchaFailed: true })
    expect($('.system-overview-bind-popup__captcha-button')?.textContent?.trim()).toBe('点击重试')
  })

  it('in register mode shows the invite-code field and names the action "注册"', () => {
    mountBind({ authMode: 'register', captchaImageUrl: 'data:image/png;base64,X' })
    expect($('.account-popup__title')?.textContent).toBe('注册')
    expect(fieldInput('inviteCode')?.placeholder).toBe('请输入邀请码')
    expect($<HTMLImageElement>('img[alt="验证码"]')?.getAttribute('src')).toBe('data:image/png;base64,X')
    expect(button('注册')).toBeDefined()
  })

  it.each([
    ['phone', 11],
    ['password', 32],
    ['inviteCode', 32],
    ['code', 6],
  ])('the %s field keeps at most %i characters', async (key, limit) => {
    const { state } = mountBind({ authMode: 'register' })
    await typeInto(key, '1'.repeat(limit + 5))
    expect(String(state.bindForm[key as 'phone'])).toHaveLength(limit)
  })

  it('reports mode switches, captcha refreshes, submission and closing', async () => {
    const { wrapper } = mountBind()
    $$('[role="tab"]')[1].click()
    $<HTMLButtonElement>('.system-overview-bind-popup__captcha-button')!.click()
    button('登录')!.click()
    button('取消')!.click()
    $<HTMLButtonElement>('[aria-label="关闭登录弹窗"]')!.click()
    await nextTick()
    expect(wrapper.emitted('update:auth-mode')).toEqual([['register']])
    expect(wrapper.emitted('refresh-captcha')).toHaveLength(1)
    expect(wrapper.emitted('submit')).toHaveLength(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[false], [false]])
  })

  it.each([
    { name: 'Enter in the captcha field signs in', key: 'code', init: {}, submits: 1 },
    { name: 'a held Enter is one press', key: 'code', init: { repeat: true }, submits: 0 },
    { name: 'an Enter that ends a composition is no sign-in', key: 'code', init: { isComposing: true }, submits: 0 },
    { name: 'Enter in the phone field does not sign in', key: 'phone', init: {}, submits: 0 },
  ])('$name', async ({ key, init, submits }) => {
    const { wrapper } = mountBind()
    await typeInto(key, 'ab12')
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })
    fieldInput(key)!.dispatchEvent(enter)
    await nextTick()
    expect(wrapper.emitted('submit') ?? []).toHaveLength(submits)
    expect(enter.defaultPrevented).toBe(submits === 1)
  })

  it('edits the form, shows each message under its field and clears a field from its icon', async () => {
    const { state } = mountBind()
    await typeInto('phone', '138')
    expect(state.bindForm.phone).toBe('138')
    const phone = fieldInput('phone')!

    state.bindErrors.password = '请输入密码'
    await nextTick()
    expect($('[data-clear-key="password"] .van-field__error-message')?.textContent).toBe('请输入密码')

    state.bindErrors.phone = '请输入正确的中国大陆手机号'
    phone.dispatchEvent(new Event('focus'))
    await nextTick()
    const icon = $('[data-clear-key="phone"] .van-field__clear')!
    icon.dispatchEvent(new Event('pointerdown', { bubbles: true, cancelable: true }))
    expect(state.bindForm.phone).toBe('')
    expect(state.bindErrors.phone).toBe('')
  })
})

describe('SystemOverviewSafeCodePopup', () => {
  it.each([
    [true, '请输入旧密码'],
    [false, '当前未设置密码，可留空'],
  ])('with a local password set: %s, the old field reads %j', (hasCurrentSafeCode, placeholder) => {
    const state = createAuthBinding()
    mountPopup(SystemOverviewSafeCodePopup, { modelValue: true, form: state.safeCodeForm, errors: state.safeCodeErrors, hasCurrentSafeCode })
    expect($('.account-popup__title')?.textContent).toBe('修改密码')
    expect(['oldSafeCode', 'newSafeCode', 'confirmSafeCode'].map((key) => fieldInput(key)?.placeholder)).toEqual([placeholder, '请输入新密码', '请再次输入新密码'])
    expect(['oldSafeCode', 'newSafeCode', 'confirmSafeCode'].map((key) => fieldInput(key)?.type)).toEqual(['password', 'password', 'password'])
    expect(document.body.textContent).toContain('密码需为6-32位英文数字形式，两次输入的新密码必须一致。')
  })

  it('reports submission and closing', async () => {
    const state = createAuthBinding()
    const wrapper = mountPopup(SystemOverviewSafeCodePopup, { modelValue: true, form: state.safeCodeForm, errors: state.safeCodeErrors })
    button('确认修改')!.click()
    $<HTMLButtonElement>('[aria-label="关闭密码弹窗"]')!.click()
    await nextTick()
    expect(wrapper.emitted('submit')).toHaveLength(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })
})

describe('SystemOverviewProfilePopup', () => {
  const boundProfile = (values: Partial<DisplayProfile> = {}): DisplayProfile => ({
    ...buildDisplayProfile({ source: 'auth', isBound: true, phone: PHONE, safeCode: '', userId: '', inviteCode: '', nickname: '会员', avatar: '/uploads/me.png' }, null),
    ...values,
  })

  function mountProfile(profile = boundProfile()) {
    const wrapper = mountPopup(SystemOverviewProfilePopup, { modelValue: false, profile })
    return { wrapper, open: () => wrapper.setProps({ modelValue: true }) }
  }

  const preview = () => $<HTMLImageElement>('.system-overview-profile-popup__avatar')!
  const nickname = () => fieldInput('nickname')!

  async function choose(file: File) {
    const input = $<HTMLInputElement>('input[type="file"]')!
    const values: string[] = []
    Object.defineProperty(input, 'files', { value: [file], configurable: true })
    Object.defineProperty(input, 'value', { get: () => 'C:\\fakepath\\x', set: (value: string) => values.push(value), configurable: true })
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    return values
  }

  it('opens with the profile nickname and avatar; the preview resolves the address', async () => {
    const { open } = mountProfile()
    await open()
    expect($('.account-popup__title')?.textContent).toBe('编辑资料')
    expect(nickname().value).toBe('会员')
    expect(nickname().placeholder).toBe('请输入昵称')
    expect(preview().getAttribute('src')).toBe(`${API_ORIGIN}/uploads/me.png`)
    expect(preview().alt).toBe('会员')
    expect($<HTMLInputElement>('input[type="file"]')?.accept).toBe('image/*')
    await typeInto('nickname', '长'.repeat(25))
    expect(nickname().value).toHaveLength(20)
  })

  it('a nickname of blanks is refused under the field and in a notice; typing clears the message', async () => {
    const { wrapper, open } = mountProfile()
    await open()
    await typeInto('nickname', '   ')
    button('保存资料')!.click()
    await nextTick()
    expect(failToast).toHaveBeenCalledWith('请输入昵称')
    expect($('.van-field__error-message')?.textContent).toBe('请输入昵称')
    expect(wrapper.emitted('save')).toBeUndefined()

    await typeInto('nickname', ' 新昵称 ')
    expect($('.van-field__error-message')).toBeNull()
    button('保存资料')!.click()
    expect(wrapper.emitted('save')).toEqual([[{ nickname: '新昵称', avatar: '/uploads/me.png' }]])
  })

  it.each([
    ['a file that is not a picture', new File(['x'], 'a.txt', { type: 'text/plain' }), '请上传图片文件'],
    ['a picture above 5 MB', Object.defineProperty(new File(['x'], 'a.png', { type: 'image/png' }), 'size', { value: MAX_AVATAR_BYTES + 1 }), '图片大小不能超过5MB'],
    ['a PNG of 20,000 x 20,000 pixels', new File([hugePng()], 'a.png', { type: 'image/png' }), '图片尺寸不能超过4096×4096像素'],
    ['a picture whose format has no size to read', new File(['<svg xmlns="http://www.w3.org/2000/svg"/>'], 'a.svg', { type: 'image/svg+xml' }), '无法识别图片格式，请上传PNG、JPEG、GIF或WebP图片'],
  ])('%s is refused, the previous avatar stays and the same file can be chosen again', async (_name, file, message) => {
    const { open } = mountProfile()
    await open()
    const resets = await choose(file)
    expect(resets).toEqual([''])
    expect(failToast).toHaveBeenCalledWith(message)
    expect(preview().getAttribute('src')).toBe(`${API_ORIGIN}/uploads/me.png`)
  })

  it.each([
    [new AvatarError('图片加载失败'), '图片加载失败'],
    [new Error('SecurityError'), '头像上传失败'],
  ])('a failure while reading the picture (%s) shows %j', async (error, message) => {
    chooseAvatar.mockRejectedValueOnce(error)
    const { open } = mountProfile()
    await open()
    await choose(new File(['x'], 'a.png', { type: 'image/png' }))
    expect(failToast).toHaveBeenCalledWith(message)
  })

  it('a cropped picture becomes preview and saved avatar; without any avatar the default picture shows', async () => {
    chooseAvatar.mockResolvedValueOnce('data:image/jpeg;base64,CROPPED')
    const { wrapper, open } = mountProfile(boundProfile({ avatar: '', nickname: '' }))
    await open()
    expect(preview().getAttribute('src')).toBe(DEFAULT_AVATAR_URL)
    expect(preview().alt).toBe('头像预览')
    await choose(new File(['x'], 'a.png', { type: 'image/png' }))
    expect(preview().getAttribute('src')).toBe('data:image/jpeg;base64,CROPPED')
    await typeInto('nickname', '新')
    button('保存资料')!.click()
    expect(wrapper.emitted('save')).toEqual([[{ nickname: '新', avatar: 'data:image/jpeg;base64,CROPPED' }]])
  })

  it('a picture still being cropped when the popup closes never lands in the next opening', async () => {
    let finish!: (url: string) => void
    chooseAvatar.mockImplementationOnce(() => new Promise<string>((resolve) => (finish = resolve)))
    const { wrapper, open } = mountProfile()
    await open()
    await choose(new File(['x'], 'a.png', { type: 'image/png' }))
    await wrapper.setProps({ modelValue: false })
    await open()
    finish('data:image/jpeg;base64,LATE')
    await flushPromises()
    expect(preview().getAttribute('src')).toBe(`${API_ORIGIN}/uploads/me.png`)
    button('保存资料')!.click()
    expect(wrapper.emitted('save')).toEqual([[{ nickname: '会员', avatar: '/uploads/me.png' }]])
  })
})

describe('avatar cropping', () => {
  function fakeCanvas(withContext = true) {
    const context = { clearRect: vi.fn(), drawImage: vi.fn() }
    const canvas = {
      width: 0,
      height: 0,
      getContext: vi.fn(() => (withContext ? context : null)),
      toDataURL: vi.fn(() => 'data:image/jpeg;base64,OUT'),
    }
    return { canvas, context, factory: () => canvas as unknown as HTMLCanvasElement }
  }

  it.each([
    ['wider than high', 800, 600, [100, 0, 600]],
    ['higher than wide', 600, 900, [0, 150, 600]],
    ['square', 500, 500, [0, 0, 500]],
  ])('a picture %s is cut to its centred square and scaled to 320 x 320 JPEG at 0.9', (_name, width, height, [sx, sy, side]) => {
    expect(centredSquare(width, height)).toEqual({ sx, sy, side })
    const { canvas, context, factory } = fakeCanvas()
    const image = { naturalWidth: width, naturalHeight: height } as HTMLImageElement
    expect(cropToAvatar(image, 'data:source', factory)).toBe('data:image/jpeg;base64,OUT')
    expect([canvas.width, canvas.height]).toEqual([320, 320])
    expect(context.clearRect).toHaveBeenCalledWith(0, 0, 320, 320)
    expect(context.drawImage).toHaveBeenCalledWith(image, sx, sy, side, side, 0, 0, 320, 320)
    expect(canvas.toDataURL).toHaveBeenCalledWith('image/jpeg', 0.9)
  })

  /** An Image that loads any source at once as a 37 x 21 picture, recording the sources it was given. */
  function recordingImage(): string[] {
    const sources: string[] = []
    class LoadingImage {
      naturalWidth = 37
      naturalHeight = 21
      onload: (() => void) | null = null
      onerror: (() => void) | null = null
      set src(value: string) {
        sources.push(value)
        queueMicrotask(() => this.onload?.())
      }
    }
    vi.stubGlobal('Image', LoadingImage)
    return sources
  }

  it.each([
    ['a PNG of 20,000 x 20,000', hugePng(), 'image/png', AVATAR_TOO_LARGE_TEXT],
    ['a PNG of 4,096 x 4,097', withPngSize(picture('png'), 4096, 4097), 'image/png', AVATAR_TOO_LARGE_TEXT],
    ['an SVG', new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg" width="9"/>'), 'image/svg+xml', AVATAR_UNKNOWN_FORMAT_TEXT],
    ['a PNG cut inside its header', picture('png').subarray(0, 20), 'image/png', AVATAR_UNKNOWN_FORMAT_TEXT],
  ])('%s is refused before the file is read whole or decoded', async (_name, bytes, type, message) => {
    const sources = recordingImage()
    const readWhole = vi.spyOn(FileReader.prototype, 'readAsDataURL')
    try {
      await expect(avatarFromFile(new File([bytes as BlobPart], 'a', { type }), fakeCanvas().factory)).rejects.toThrow(new AvatarError(message))
      expect(readWhole).not.toHaveBeenCalled()
      expect(sources).toEqual([])
    } finally {
      vi.unstubAllGlobals()
      readWhole.mockRestore()
    }
  })

  it.each(['png', 'gif', 'jpeg', 'jpeg-progressive', 'webp-lossy', 'webp-lossless', 'webp-extended'] as const)('a %s picture within the bound is decoded and cropped', async (kind) => {
    const sources = recordingImage()
    try {
      await expect(avatarFromFile(new File([picture(kind)], 'a', { type: 'image/x' }), fakeCanvas().factory)).resolves.toBe('data:image/jpeg;base64,OUT')
      expect(sources).toHaveLength(1)
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('without a 2D context the uncropped data URL is used', () => {
    const { factory } = fakeCanvas(false)
    expect(cropToAvatar({ naturalWidth: 10, naturalHeight: 10 } as HTMLImageElement, 'data:source', factory)).toBe('data:source')
  })
})
