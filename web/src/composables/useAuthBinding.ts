/**
 * Sign-in state of the desktop layout: the stored profile, the captcha, the sign-in itself and
 * sign-out. The layout creates it once and binds the account popups to it.
 *
 * The account popups own the form handling on top of this state: opening the login popup with
 * its prefills (`openBindDialog`), switching the mode (`setAuthMode`), the form watchers, the
 * validation at the head of `submitBindForm` (plugged in through `validateBindForm`) and the
 * local-password members (`openSafeCodeDialog`, `closeSafeCodeDialog`, `submitSafeCodeForm`).
 * Their data (`bindForm`, `bindErrors`, `authMode`, the visibility flags and the safe-code form)
 * is created here because the sign-in reads and resets it.
 */
import { onBeforeUnmount, onMounted, reactive, ref, type Ref } from 'vue'
import { closeToast, showFailToast, showLoadingToast, showSuccessToast } from 'vant'
import { storeToken, storeUser } from '@/api/storage'
import { buildUserRecord, login, pickToken, register } from '@/services/auth'
import { fetchCaptcha } from '@/services/captcha'
import { clearSessionTokens, readStoredProfile, rememberLogin, saveBinding, type StoredProfile } from '@/services/identity'
import { notifyLoginChanged } from '@/services/pageEvents'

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
   * Runs at the head of `submitBindForm`; resolving false stops the submission (the popup shows
   * its own messages). Without a hook the form goes out as it stands.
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
  isSigningIn: Ref<boolean>
  refreshProfile: () => void
  refreshCaptcha: () => Promise<void>
  closeBindDialog: () => void
  submitBindForm: () => Promise<void>
  logoutAccount: () => void
  releaseCaptchaImage: () => void
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  return ''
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
  const isSigningIn = ref(false)

  function setCaptchaImage(url: string): void {
    const previous = captchaImageUrl.value
    if (previous && previous !== url && isObjectUrl(previous)) URL.revokeObjectURL(previous)
    captchaImageUrl.value = url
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
      showFailToast(errorMessage(error) || '获取验证码失败，请重试')
    }
  }

  function closeBindDialog(): void {
    bindDialogVisible.value = false
    Object.assign(bindForm, { phone: '', password: '', code: '', inviteCode: '', rememberPassword: false })
    Object.assign(bindErrors, { phone: '', password: '', code: '', inviteCode: '' })
    releaseCaptchaImage()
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
      if (token) storeToken(token)
      if (user.phone) storeUser(user)
      rememberLogin({
        phone: form.phone,
        inviteCode: user.invite_code || user.inviteCode || '',
        code: form.code,
        rememberPassword: form.rememberPassword,
      })
      await saveBinding({ phone: form.phone, safeCode: form.password })
      refreshProfile()
      closeBindDialog()
      closeToast()
      showSuccessToast('绑定信息已保存')
      notifyLoginChanged()
    } catch (error) {
      closeToast()
      showFailToast(errorMessage(error) || '绑定失败，请重试')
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
    isSigningIn,
    refreshProfile,
    refreshCaptcha,
    closeBindDialog,
    submitBindForm: async () => {
      if (hooks.validateBindForm && !(await hooks.validateBindForm(state))) return
      await signIn()
    },
    logoutAccount,
    releaseCaptchaImage,
  }
  return state
}

/** Created once by the layout: re-reads the profile on mount and on storage changes of other pages. */
export function useAuthBinding(hooks: AuthBindingHooks = {}): AuthBindingState {
  const state = createAuthBinding(hooks)
  const onStorage = () => state.refreshProfile()
  onMounted(() => {
    state.refreshProfile()
    window.addEventListener('storage', onStorage)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('storage', onStorage)
    if (isObjectUrl(state.captchaImageUrl.value)) state.releaseCaptchaImage()
  })
  return state
}
