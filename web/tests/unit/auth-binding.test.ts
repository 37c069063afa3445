import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { closeToast, showConfirmDialog, showFailToast, showLoadingToast, showSuccessToast } from 'vant'
import { createMemoryHistory, createRouter } from 'vue-router'
import { apiClient } from '@/api/client'
import { raiseClientNotice } from '@/api/clientEvents'
import { installClientNotices } from '@/layout/clientNotices'
import { BIND_DIALOG_EVENT, consumeBindDialogRequest } from '@/services/pageEvents'
import { createAuthBinding, useAuthBinding, type AuthBindingState } from '@/composables/useAuthBinding'
import { buildUserRecord, pickToken } from '@/services/auth'
import { fetchCaptcha, getCaptchaKey } from '@/services/captcha'
import { readRememberedLogins } from '@/services/identity'
import { verifySafeCode } from '@/services/passwordDigest'
import { type FakeReply, useTransport } from './helpers'

vi.mock('vant', () => ({
  showToast: vi.fn(),
  showConfirmDialog: vi.fn(() => Promise.reject(new Error('cancel'))),
  showFailToast: vi.fn(),
  showSuccessToast: vi.fn(),
  showLoadingToast: vi.fn(),
  closeToast: vi.fn(),
}))
vi.mock('@/services/captcha', () => ({ fetchCaptcha: vi.fn(), getCaptchaKey: vi.fn(() => 'cap-1') }))
// The digest itself is covered with its real cost elsewhere; here a cheap one keeps sign-ins quick.
vi.mock('@/services/passwordDigest', async (importOriginal) => {
  const original = await importOriginal<typeof import('@/services/passwordDigest')>()
  return { ...original, hashSafeCode: (password: string) => original.hashSafeCode(password, 1000) }
})

const captcha = vi.mocked(fetchCaptcha)
const captchaKey = vi.mocked(getCaptchaKey)
const failToast = vi.mocked(showFailToast)
const successToast = vi.mocked(showSuccessToast)

function fillForm(state: AuthBindingState, values: Partial<AuthBindingState['bindForm']> = {}) {
  Object.assign(state.bindForm, { phone: '+86 138 0013 8000', password: ' abc123 ', code: 'ab12', inviteCode: '', rememberPassword: true, ...values })
}

function serviceAnswers(body: unknown, status = 200) {
  return useTransport(apiClient, () => ({ status, data: body }))
}

const loginEvents = vi.fn()

beforeEach(() => {
  localStorage.clear()
  vi.clearAllMocks()
  captchaKey.mockReturnValue('cap-1')
  captcha.mockResolvedValue('data:image/png;base64,NEW')
  window.addEventListener('vl-login-success', loginEvents)
})

afterEach(() => {
  window.removeEventListener('vl-login-success', loginEvents)
})

describe('reply records', () => {
  it.each([
    [{ token: 'a', accessToken: 'b' }, 'a'],
    [{ token: '  ', access_token: ' raw ' }, ' raw '],
    [{ Authorization: 'z' }, 'z'],
    [{ token: 123 }, ''],
    [null, ''],
    ['token', ''],
    [[{ token: 'x' }], ''],
  ])('pickToken(%j) = %j', (reply, token) => {
    expect(pickToken(reply)).toBe(token)
  })

  it.each([
    ['user object first', { user: { phone: '1', agent_level: 0 }, member: { phone: '2' } }, 'typed', { phone: '1', agent_level: 0, invite_code: '' }],
    ['later object names', { memberInfo: { mobilePhone: '3', inviteCode: 'IC' } }, 'typed', { mobilePhone: '3', inviteCode: 'IC', phone: '3', agent_level: 0, invite_code: 'IC' }],
    ['reply-level phone and level', { user: {}, mobile: '4', agentLevel: '2' }, 'typed', { phone: '4', agent_level: '2', invite_code: '' }],
    ['typed phone as last resort', { user: { phone: '  ' } }, '13800138000', { phone: '13800138000', agent_level: 0, invite_code: '' }],
    ['an array where the user should be', { user: [1], profile: { phone: 5, invite_code: 77 } }, 'typed', { phone: '5', agent_level: 0, invite_code: '77' }],
    ['null reply', null, 'typed', { phone: 'typed', agent_level: 0, invite_code: '' }],
  ])('buildUserRecord: %s', (_name, reply, typed, expected) => {
    expect(buildUserRecord(reply, typed)).toEqual(expected)
  })
})

describe('sign-in', () => {
  it('stores token, user, remembered login and binding, then closes the form and tells the page', async () => {
    const { seen } = serviceAnswers({
      code: 0,
      data: { access_token: 'tok-raw', user: { nickname: '会员', mobile: '13800138000', agentLevel: 2, inviteCode: 'MYCODE', memberId: 'M9' } },
    })
    const state = createAuthBinding()
    fillForm(state)
    state.bindDialogVisible.value = true
    state.captchaImageUrl.value = 'data:old'

    await state.submitBindForm()

    expect(seen).toHaveLength(1)
    expect(seen[0].url).toBe('/api/auth/login')
    expect(seen[0].data).toBe('{"phone":"+86 138 0013 8000","password":" abc123 ","code":"ab12","captcha_key":"cap-1"}')

    expect(localStorage.getItem('token')).toBe('tok-raw')
    expect(JSON.parse(localStorage.getItem('user') ?? '{}')).toEqual({
      nickname: '会员',
      mobile: '13800138000',
      agentLevel: 2,
      inviteCode: 'MYCODE',
      memberId: 'M9',
      phone: '13800138000',
      agent_level: 2,
      invite_code: 'MYCODE',
    })
    expect(readRememberedLogins()[0]).toMatchObject({ phone: '13800138000', inviteCode: 'MYCODE', code: 'ab12', rememberPassword: true })
    const binding = JSON.parse(localStorage.getItem('vl-system-overview-binding') ?? '{}')
    expect(binding.phone).toBe('13800138000')
    await expect(verifySafeCode('abc123', binding.safeCode)).resolves.toBe(true)

    expect(state.profile).toMatchObject({ source: 'auth', isBound: true, phone: '13800138000', nickname: '会员', userId: 'M9' })
    expect(state.bindDialogVisible.value).toBe(false)
    expect(state.bindForm).toEqual({ phone: '', password: '', code: '', inviteCode: '', rememberPassword: false })
    expect(state.captchaImageUrl.value).toBe('')
    expect(showLoadingToast).toHaveBeenCalledWith(expect.objectContaining({ message: '绑定中...', forbidClick: true, duration: 0 }))
    expect(closeToast).toHaveBeenCalled()
    expect(successToast).toHaveBeenCalledWith('绑定信息已保存')
    expect(loginEvents).toHaveBeenCalledTimes(1)
    expect(state.isSigningIn.value).toBe(false)
  })

  it('registers with the invite code in the stated field order', async () => {
    const { seen } = serviceAnswers({ code: 200, data: { token: 't2', user: { phone: '13900000000' } } })
    const state = createAuthBinding()
    fillForm(state, { phone: '13900000000', inviteCode: 'INV1' })
    state.authMode.value = 'register'
    await state.submitBindForm()
    expect(seen[0].url).toBe('/api/auth/register')
    expect(Object.keys(JSON.parse(String(seen[0].data)))).toEqual(['phone', 'password', 'code', 'invite_code', 'captcha_key'])
    expect(JSON.parse(String(seen[0].data)).invite_code).toBe('INV1')
  })

  it('a reply without a token saves the records yet leaves the profile unbound', async () => {
    serviceAnswers({ code: 0, data: { user: { phone: '13800138000' } } })
    const state = createAuthBinding()
    fillForm(state)
    await state.submitBindForm()
    expect(localStorage.getItem('token')).toBeNull()
    expect(localStorage.getItem('user')).not.toBeNull()
    expect(state.profile.isBound).toBe(false)
    expect(successToast).toHaveBeenCalledWith('绑定信息已保存')
  })

  it.each([
    ['a service failure shows its message', { code: 1, msg: '验证码错误' }, 200, '验证码错误'],
    ['a missing token shows the fallback', { code: 401 }, 200, '绑定失败，请重试'],
    ['an HTML error page shows the transport text', '<html>oops</html>', 502, '网络请求异常'],
    ['a time-out shows the transport text', { networkError: 'timeout of 60000ms exceeded' }, 0, '网络请求异常'],
  ])('%s', async (_name, body, status, failure) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    if (status === 0) useTransport(apiClient, () => body as FakeReply)
    else serviceAnswers(body, status)
    const state = createAuthBinding()
    fillForm(state)
    await state.submitBindForm()
    expect(failToast).toHaveBeenCalledWith(failure)
    expect(captcha).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem('token')).toBeNull()
    expect(localStorage.getItem('vl-system-overview-binding')).toBeNull()
    expect(loginEvents).not.toHaveBeenCalled()
    expect(state.isSigningIn.value).toBe(false)
  })

  it('a failing password digest stores nothing at all and shows the sign-in failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const derive = vi.spyOn(globalThis.crypto.subtle, 'deriveBits').mockRejectedValue(new DOMException('no PBKDF2', 'OperationError'))
    serviceAnswers({ code: 0, data: { token: 'tok', user: { phone: '13800138000' } } })
    const state = createAuthBinding()
    fillForm(state)
    state.bindDialogVisible.value = true
    await state.submitBindForm()
    derive.mockRestore()
    expect(['token', 'user', 'vl-system-overview-accounts', 'vl-system-overview-binding'].map((key) => localStorage.getItem(key))).toEqual([null, null, null, null])
    expect(failToast).toHaveBeenCalledWith('绑定失败，请重试')
    expect(successToast).not.toHaveBeenCalled()
    expect(loginEvents).not.toHaveBeenCalled()
    expect(state.bindDialogVisible.value).toBe(true)
    expect(state.profile.isBound).toBe(false)
  })

  it('a success envelope with null data stores the typed phone only and stays unbound', async () => {
    serviceAnswers({ code: 0, data: null })
    const state = createAuthBinding()
    fillForm(state)
    await state.submitBindForm()
    expect(JSON.parse(localStorage.getItem('user') ?? '{}')).toEqual({ phone: '+86 138 0013 8000', agent_level: 0, invite_code: '' })
    expect(localStorage.getItem('token')).toBeNull()
    expect(state.profile.isBound).toBe(false)
    expect(successToast).toHaveBeenCalledWith('绑定信息已保存')
  })

  it('without a captcha key nothing is sent: "请先获取验证码" and a new captcha', async () => {
    captchaKey.mockReturnValue('')
    const { seen } = serviceAnswers({ code: 0, data: {} })
    const state = createAuthBinding()
    fillForm(state)
    await state.submitBindForm()
    expect(seen).toHaveLength(0)
    expect(failToast).toHaveBeenCalledWith('请先获取验证码')
    expect(captcha).toHaveBeenCalledTimes(1)
  })

  it('runs one sign-in at a time', async () => {
    let release: () => void = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    const { seen } = useTransport(apiClient, async () => {
      await gate
      return { data: { code: 0, data: { token: 't' } } }
    })
    const state = createAuthBinding()
    fillForm(state)
    const first = state.submitBindForm()
    await state.submitBindForm()
    release()
    await first
    expect(seen).toHaveLength(1)
  })

  it('a validation hook that refuses stops the submission', async () => {
    const { seen } = serviceAnswers({ code: 0, data: {} })
    const validateBindForm = vi.fn(() => false)
    const state = createAuthBinding({ validateBindForm })
    await state.submitBindForm()
    expect(validateBindForm).toHaveBeenCalledWith(state)
    expect(seen).toHaveLength(0)
    expect(showLoadingToast).not.toHaveBeenCalled()
  })
})

describe('captcha and sign-out', () => {
  it('a new captcha replaces the picture, empties the captcha text and releases an old object URL', async () => {
    const revoke = vi.fn()
    URL.revokeObjectURL = revoke
    const state = createAuthBinding()
    state.captchaImageUrl.value = 'blob:old'
    state.bindForm.code = 'xx'
    state.bindErrors.code = '错误'
    await state.refreshCaptcha()
    expect(state.captchaImageUrl.value).toBe('data:image/png;base64,NEW')
    expect(state.bindForm.code).toBe('')
    expect(state.bindErrors.code).toBe('')
    expect(revoke).toHaveBeenCalledWith('blob:old')
  })

  it.each([
    [new Error('未获取到验证码 key'), '未获取到验证码 key'],
    [new Error(''), '获取验证码失败，请重试'],
    [undefined, '获取验证码失败，请重试'],
  ])('a failed captcha (%s) shows %j and keeps the previous picture', async (error, text) => {
    captcha.mockRejectedValue(error)
    const state = createAuthBinding()
    state.captchaImageUrl.value = 'data:previous'
    state.bindForm.code = 'keep'
    await state.refreshCaptcha()
    expect(failToast).toHaveBeenCalledWith(text)
    expect(state.captchaImageUrl.value).toBe('data:previous')
    expect(state.bindForm.code).toBe('keep')
  })

  it('a failed captcha with no picture shown is marked failed until a new picture arrives', async () => {
    captcha.mockRejectedValueOnce(new Error(''))
    const state = createAuthBinding()
    await state.refreshCaptcha()
    expect(state.captchaFailed.value).toBe(true)
    await state.refreshCaptcha()
    expect(state.captchaFailed.value).toBe(false)
  })

  it('sign-out removes only the tokens and tells the page', () => {
    localStorage.setItem('token', 't')
    localStorage.setItem('authToken', 't2')
    localStorage.setItem('user', '{"phone":"13800138000","memberId":"M1"}')
    localStorage.setItem('referral_code', 'R')
    const state = createAuthBinding()
    expect(state.profile.isBound).toBe(true)
    state.logoutAccount()
    expect(localStorage.getItem('token')).toBeNull()
    expect(localStorage.getItem('authToken')).toBeNull()
    expect(localStorage.getItem('user')).not.toBeNull()
    expect(localStorage.getItem('referral_code')).toBe('R')
    expect(state.profile).toMatchObject({ source: 'none', isBound: false, userId: 'M1' })
    expect(successToast).toHaveBeenCalledWith('已退出账号')
    expect(loginEvents).toHaveBeenCalledTimes(1)
  })
})

describe('useAuthBinding in a component', () => {
  it('re-reads the profile on storage changes of other pages and releases the captcha picture on unmount', async () => {
    const revoke = vi.fn()
    URL.revokeObjectURL = revoke
    let state: AuthBindingState | undefined
    const Host = defineComponent({
      setup() {
        state = useAuthBinding()
        return () => h('div')
      },
    })
    const wrapper = mount(Host)
    expect(state?.profile.isBound).toBe(false)

    localStorage.setItem('token', 't')
    localStorage.setItem('user', '{"phone":"13800138000"}')
    window.dispatchEvent(new Event('storage'))
    expect(state?.profile.isBound).toBe(true)

    state!.captchaImageUrl.value = 'blob:shown'
    wrapper.unmount()
    expect(revoke).toHaveBeenCalledWith('blob:shown')

    localStorage.clear()
    window.dispatchEvent(new Event('storage'))
    expect(state?.profile.isBound).toBe(true)
  })
})

describe('the sign-in question', () => {
  it('is asked once at a time and never while the sign-in popup is open', async () => {
    const answers: Array<() => void> = []
    const confirm = vi.mocked(showConfirmDialog)
    confirm.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve('confirm'))))
    const Blank = defineComponent({ render: () => h('div') })
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', name: 'home', component: Blank },
        { path: '/overview', name: 'overview', component: Blank },
      ],
    })
    await router.push('/')
    let state: AuthBindingState | undefined
    // As the layout does: a sign-in request opens the popup.
    const onRequest = () => {
      if (consumeBindDialogRequest()) void state!.openBindDialog()
    }
    const Host = defineComponent({
      setup() {
        state = useAuthBinding()
        return () => h('div')
      },
    })
    const wrapper = mount(Host)
    window.addEventListener(BIND_DIALOG_EVENT, onRequest)
    const uninstall = installClientNotices(router)
    const askFor = (times: number) => {
      for (let i = 0; i < times; i += 1) raiseClientNotice({ kind: 'sign-in-required' })
    }
    try {
      // A page whose token the service forgot: several requests fail together.
      askFor(3)
      expect(confirm).toHaveBeenCalledTimes(1)
      answers[0]()
      await vi.waitFor(() => expect(state!.bindDialogVisible.value).toBe(true))
      expect(router.currentRoute.value.name).toBe('overview')
      // The requests of the personal centre fail too while the member signs in.
      askFor(2)
      expect(confirm).toHaveBeenCalledTimes(1)

      // Once the member closed the popup, a new request asks again.
      state!.closeBindDialog()
      askFor(2)
      expect(confirm).toHaveBeenCalledTimes(2)
    } finally {
      uninstall()
      window.removeEventListener(BIND_DIALOG_EVENT, onRequest)
      wrapper.unmount()
    }
  })
})
