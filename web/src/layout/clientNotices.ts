/**
 * Turns the API client's notices into what the member sees: a failure becomes one text toast, a
 * sign-in request the confirm dialog (one at a time) that leads to the personal centre and its
 * sign-in popup, a cleared identity the page-wide sign-in change.
 */
import type { Router } from 'vue-router'
import { showConfirmDialog, showToast } from 'vant'
import { onClientNotice, type ClientNotice } from '@/api/clientEvents'
import { isSignInShown } from '@/services/auth'
import { notifyLoginChanged, requestBindDialog } from '@/services/pageEvents'
import { describeError } from '@/utils/log'

let bindPromptOpen = false

/**
 * Asks the member to sign in, once at a time: from the question until the sign-in popup is open
 * (or the member said no) further requests do nothing, and none asks while the popup is open. A
 * page that loses its token fails several requests at once; the member sees one question.
 */
export async function promptPhoneBinding(router: Router | null): Promise<void> {
  if (bindPromptOpen || isSignInShown()) return
  bindPromptOpen = true
  try {
    try {
      await showConfirmDialog({
        title: '提示',
        message: '您未绑定手机号，是否绑定手机号？',
        confirmButtonText: '去绑定',
        cancelButtonText: '取消',
        closeOnClickOverlay: false,
        // Closed by a step back in the history, the question would never be answered, and no
        // question would ever be asked again.
        closeOnPopstate: false,
      })
    } catch {
      return
    }
    if (!router) return
    if (router.currentRoute.value.name !== 'overview') await router.push({ name: 'overview' })
    requestBindDialog()
  } catch (error) {
    console.warn('[ClientNotices] Bind prompt failed:', describeError(error))
  } finally {
    bindPromptOpen = false
  }
}

function handle(notice: ClientNotice, router: Router | null): void {
  switch (notice.kind) {
    case 'failure':
      showToast({ message: notice.message, type: 'text' })
      break
    case 'sign-in-required':
      void promptPhoneBinding(router)
      break
    case 'identity-cleared':
      notifyLoginChanged()
      break
  }
}

let uninstallCurrent: (() => void) | null = null

/**
 * Starts answering the client's notices; returns the function that stops it. The boot installs
 * it once, with the router, before anything asks the service; a later installation replaces the
 * earlier one, so every notice is answered exactly once.
 */
export function installClientNotices(router: Router | null): () => void {
  uninstallCurrent?.()
  const stop = onClientNotice((notice) => handle(notice, router))
  const uninstall = () => {
    stop()
    if (uninstallCurrent === uninstall) uninstallCurrent = null
  }
  uninstallCurrent = uninstall
  return uninstall
}
