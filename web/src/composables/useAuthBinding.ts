/**
 * Sign-in state of the desktop layout: the stored profile, the captcha, the sign-in itself and
 * sign-out, and the form handling of the account popups on top of it: opening the login popup
 * with its prefills (`openBindDialog`), switching the mode (`setAuthMode`), the form watchers, the
 * validation at the head of `submitBindForm` and the local-password members
 * (`openSafeCodeDialog`, `closeSafeCodeDialog`, `submitSafeCodeForm`). The layout creates it
 * once and binds the account popups to it.
 */
import { onBeforeUnmount, onMounted, reactive, ref, watch, type Ref } from 'vue'
import { closeToast, showFailToast, showLoadingToast, showSuccessToast } from 'vant'
import { storeToken, storeUser } from '@/api/storage'
import { buildUserRecord, login, markSignInShown, pickToken, register } from '@/services/auth'
import { fetchCaptcha } from '@/services/captcha'
import {
  clearSessionTokens,
  findRememberedLogin,
  isValidCaptchaCode,
  isValidPassword,
  isValidPhone,
  latestRememberedLogin,
  readStoredProfile,
  prepareBinding,
  rememberLogin,
  saveBinding,
  writeBinding,
  type StoredProfile,
} from '@/services/identity'
import { notifyLoginChanged } from '@/services/pageEvents'
import { verifySafeCode } from '@/services/passwordDigest'
import { readReferralCode } from '@/services/referral'
import { describeError } from '@/utils/log'

export type AuthMode = 'login' | 'register'

export interface BindForm {
  phone: string
  password: string
  code: string
  inviteCode: string
  rememberPassword: boolean
}

export interface BindErrors {
  phone: string
  password: string
  code: string
  inviteCode: string
}

export interface SafeCodeForm {
  oldSafeCode: string
  newSafeCode: string
  confirmSafeCode: string
}

export interface AuthBindingHooks {
  /**
   * Runs at the head of `submitBindForm`; resolving false stops the submission. Without a hook
   * the form is checked by `validateBindForm` below.
   */
  validateBindForm?: (state: AuthBindingState) => boolean | Promise<boolean>
}

export interface AuthBindingState {
  profile: StoredProfile
  bindDialogVisible: Ref<boolean>
  authMode: Ref<AuthMode>
  bindForm: BindForm
  bindErrors: BindErrors
  safeCodeDialogVisible: Ref<boolean>
  safeCodeForm: SafeCodeForm
  safeCodeErrors: SafeCodeForm
  captchaImageUrl: Ref<string>
  /** The last captcha request failed and no picture is shown: the button offers another try. */
  captchaFailed: Ref<boolean>
  isSigningIn: Ref<boolean>
  refreshProfile: () => void
  refreshCaptcha: () => Promise<void>
  setAuthMode: (mode: unknown) => void
  openBindDialog: () => Promise<void>
  closeBindDialog: () => void
  submitBindForm: () => Promise<void>
  logoutAccount: () => void
  openSafeCodeDialog: () => void
  closeSafeCodeDialog: () => void
  submitSafeCodeForm: () => Promise<void>
  releaseCaptchaImage: () => void
}

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

/**
 * The checks at the head of `submitBindForm`: every message goes under its field and one failure
 * notice sums them up. True when the form may go out.
 */
export function validateBindForm(state: Pick<AuthBindingState, 'bindForm' | 'bindErrors' | 'authMode'>): boolean {
  const { bindForm, bindErrors } = state
  const phone = trimmed(bindForm.phone)
  const password = trimmed(bindForm.password)
  const code = trimmed(bindForm.code)
  const inviteCode = trimmed(bindForm.inviteCode)
  Object.assign(bindErrors, { phone: '', password: '', code: '', inviteCode: '' })

  if (!phone) bindErrors.phone = '请输入手机号'
  else if (!isValidPhone(phone)) bindErrors.phone = '请输入正确的中国大陆手机号'

  if (!password) bindErrors.password = '请输入密码'
  else if (!isValidPassword(password)) bindErrors.password = '密码需为6-32位英文或数字'

  if (!code) bindErrors.code = '请输入验证码'
  else if (!isValidCaptchaCode(code)) bindErrors.code = '验证码需为4-6位英文或数字'

  if (state.authMode.value === 'register' && !inviteCode) bindErrors.inviteCode = '请输入邀请码'

  if (Object.values(bindErrors).some((message) => message !== '')) {
    showFailToast('请先完整填写并修正绑定信息')
    return false
  }
  return true
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  return ''
}

const SIGN_IN_FAILURE_TEXT = '绑定失败，请重试'
const SAFE_CODE_FAILURE_TEXT = '安全码保存失败，请重试'

/** The binding record of a sign-in; a digest failure becomes the member's sign-in failure text. */
async function prepareBindingOrFail(phone: string, password: string) {
  try {
    return await prepareBinding({ phone, safeCode: password })
  } catch (error) {
    console.warn('[useAuthBinding] Failed to derive the local password digest:', describeError(error))
    throw new Error(SIGN_IN_FAILURE_TEXT, { cause: error })
  }
}

function isObjectUrl(url: string): boolean {
  return url.startsWith('blob:')
}

/** The state without lifecycle hooks (usable outside a component). */
export function createAuthBinding(hooks: AuthBindingHooks = {}): AuthBindingState {
  const profile = reactive<StoredProfile>(readStoredProfile())
  const bindDialogVisible = ref(false)
  const authMode = ref<AuthMode>('login')
  const bindForm = reactive<BindForm>({ phone: '', password: '', code: '', inviteCode: '', rememberPassword: false })
  const bindErrors = reactive<BindErrors>({ phone: '', password: '', code: '', inviteCode: '' })
  const safeCodeDialogVisible = ref(false)
  const safeCodeForm = reactive<SafeCodeForm>({ oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
  const safeCodeErrors = reactive<SafeCodeForm>({ oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
  const captchaImageUrl = ref('')
  const captchaFailed = ref(false)
  const isSigningIn = ref(false)

  function setCaptchaImage(url: string): void {
    const previous = captchaImageUrl.value
    if (previous && previous !== url && isObjectUrl(previous)) URL.revokeObjectURL(previous)
    captchaImageUrl.value = url
    captchaFailed.value = false
  }

  function releaseCaptchaImage(): void {
    setCaptchaImage('')
  }

  function refreshProfile(): void {
    Object.assign(profile, readStoredProfile())
  }

  async function refreshCaptcha(): Promise<void> {
    try {
      const url = await fetchCaptcha()
      setCaptchaImage(url)
      bindForm.code = ''
      bindErrors.code = ''
    } catch (error) {
      captchaFailed.value = !captchaImageUrl.value
      showFailToast(errorMessage(error) || '获取验证码失败，请重试')
    }
  }

  function resetBindForm(): void {
    Object.assign(bindForm, { phone: '', password: '', code: '', inviteCode: '', rememberPassword: false })
    Object.assign(bindErrors, { phone: '', password: '', code: '', inviteCode: '' })
    releaseCaptchaImage()
  }

  function closeBindDialog(): void {
    bindDialogVisible.value = false
    resetBindForm()
  }

  /** Opens the login popup: empty form in login mode, prefilled from the newest remembered login and the referral code. */
  async function openBindDialog(): Promise<void> {
    resetBindForm()
    authMode.value = 'login'
    const latest = latestRememberedLogin()
    if (latest?.rememberPassword) {
      bindForm.phone = trimmed(latest.phone)
      bindForm.rememberPassword = true
    }
    try {
      const referral = readReferralCode()
      if (referral && !bindForm.inviteCode) bindForm.inviteCode = referral
    } catch (error) {
      console.warn('[useAuthBinding] Failed to get referral code:', describeError(error))
    }
    bindDialogVisible.value = true
    await refreshCaptcha()
  }

  /** Switches between login and register; phone, password and invite code stay as typed. */
  function setAuthMode(mode: unknown): void {
    const next: AuthMode = mode === 'register' ? 'register' : 'login'
    if (next === authMode.value) return
    authMode.value = next
    bindForm.code = ''
    Object.assign(bindErrors, { phone: '', password: '', code: '', inviteCode: '' })
    void refreshCaptcha()
  }

  // A captcha text belongs to the picture shown: it is emptied whenever a new picture arrives, and
  // the text a remembered login typed for an earlier picture is never put back into the field.
  watch(
    () => bindForm.phone,
    (phone) => {
      bindErrors.phone = ''
      const remembered = findRememberedLogin(phone)
      if (remembered?.rememberPassword) bindForm.rememberPassword = true
    },
  )
  watch(
    () => bindForm.password,
    () => {
      bindErrors.password = ''
    },
  )
  watch(
    () => bindForm.code,
    () => {
      bindErrors.code = ''
    },
  )
  watch(
    () => bindForm.inviteCode,
    () => {
      bindErrors.inviteCode = ''
    },
  )

  // ---- local password -----------------------------------------------------------------------

  function openSafeCodeDialog(): void {
    if (!profile.isBound) return
    Object.assign(safeCodeForm, { oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
    Object.assign(safeCodeErrors, { oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })
    safeCodeDialogVisible.value = true
  }

  function closeSafeCodeDialog(): void {
    safeCodeDialogVisible.value = false
  }

  for (const key of ['oldSafeCode', 'newSafeCode', 'confirmSafeCode'] as const) {
    watch(
      () => safeCodeForm[key],
      () => {
        safeCodeErrors[key] = ''
      },
    )
  }

  let savingSafeCode = false

  /** Checks the local-password form and stores the new password as a fresh salted digest. Nothing goes to the service. */
  async function submitSafeCodeForm(): Promise<void> {
    if (savingSafeCode) return
    savingSafeCode = true
    try {
      const oldCode = trimmed(safeCodeForm.oldSafeCode)
      const newCode = trimmed(safeCodeForm.newSafeCode)
      const confirmCode = trimmed(safeCodeForm.confirmSafeCode)
      Object.assign(safeCodeErrors, { oldSafeCode: '', newSafeCode: '', confirmSafeCode: '' })

      const storedDigest = trimmed(profile.safeCode)
      if (storedDigest) {
        if (!oldCode) safeCodeErrors.oldSafeCode = '请输入旧密码'
        else if (!(await verifySafeCode(oldCode, storedDigest))) safeCodeErrors.oldSafeCode = '旧密码不正确'
      }

      if (!newCode) safeCodeErrors.newSafeCode = '请输入新密码'
      else if (!isValidPassword(newCode)) safeCodeErrors.newSafeCode = '密码需为6-32位英文或数字'

      if (!confirmCode) safeCodeErrors.confirmSafeCode = '请再次输入新密码'
      else if (confirmCode !== newCode) safeCodeErrors.confirmSafeCode = '两次输入的新密码必须一致'

      if (Object.values(safeCodeErrors).some((message) => message !== '')) {
        showFailToast('请先完整填写并修正安全码信息')
        return
      }

      if (!(await saveBinding({ phone: profile.phone, safeCode: newCode }))) throw new Error('The binding record was not written')
      refreshProfile()
      closeSafeCodeDialog()
      showSuccessToast('安全码已更新')
    } catch (error) {
      console.warn('[useAuthBinding] Failed to save the local password:', describeError(error))
      showFailToast(SAFE_CODE_FAILURE_TEXT)
    } finally {
      savingSafeCode = false
    }
  }

  /** The sign-in proper, once the form is valid. One at a time. */
  async function signIn(): Promise<void> {
    if (isSigningIn.value) return
    isSigningIn.value = true
    const form = { ...bindForm }
    const mode = authMode.value
    showLoadingToast({ message: '绑定中...', forbidClick: true, duration: 0 })
    try {
      const reply =
        mode === 'register'
          ? await register({ phone: form.phone, password: form.password, code: form.code, invite_code: form.inviteCode || '' })
          : await login({ phone: form.phone, password: form.password, code: form.code })
      const token = pickToken(reply)
      const user = buildUserRecord(reply, form.phone)
      // Everything that can fail comes before anything is stored.
      const binding = await prepareBindingOrFail(form.phone, form.password)
      if (token) storeToken(token)
      if (user.phone) storeUser(user)
      rememberLogin({
        phone: form.phone,
        inviteCode: user.invite_code || user.inviteCode || '',
        code: form.code,
        rememberPassword: form.rememberPassword,
      })
      if (binding) writeBinding(binding)
      refreshProfile()
      closeBindDialog()
      closeToast()
      showSuccessToast('绑定信息已保存')
      notifyLoginChanged()
    } catch (error) {
      closeToast()
      showFailToast(errorMessage(error) || SIGN_IN_FAILURE_TEXT)
      await refreshCaptcha()
    } finally {
      isSigningIn.value = false
    }
  }

  function logoutAccount(): void {
    clearSessionTokens()
    refreshProfile()
    showSuccessToast('已退出账号')
    notifyLoginChanged()
  }

  const state: AuthBindingState = {
    profile,
    bindDialogVisible,
    authMode,
    bindForm,
    bindErrors,
    safeCodeDialogVisible,
    safeCodeForm,
    safeCodeErrors,
    captchaImageUrl,
    captchaFailed,
    isSigningIn,
    refreshProfile,
    refreshCaptcha,
    setAuthMode,
    openBindDialog,
    closeBindDialog,
    submitBindForm: async () => {
      const valid = hooks.validateBindForm ? await hooks.validateBindForm(state) : validateBindForm(state)
      if (!valid) return
      await signIn()
    },
    logoutAccount,
    openSafeCodeDialog,
    closeSafeCodeDialog,
    submitSafeCodeForm,
    releaseCaptchaImage,
  }
  return state
}

/** Created once by the layout: re-reads the profile on mount and on storage changes of other pages. */
export function useAuthBinding(hooks: AuthBindingHooks = {}): AuthBindingState {
  const state = createAuthBinding(hooks)
  // Told at once, not at the next render: a sign-in request raised in the same turn finds it.
  watch(state.bindDialogVisible, markSignInShown, { flush: 'sync', immediate: true })
  const onStorage = () => state.refreshProfile()
  onMounted(() => {
    state.refreshProfile()
    window.addEventListener('storage', onStorage)
  })
  onBeforeUnmount(() => {
    markSignInShown(false)
    window.removeEventListener('storage', onStorage)
    if (isObjectUrl(state.captchaImageUrl.value)) state.releaseCaptchaImage()
  })
  return state
}
