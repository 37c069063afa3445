/**
 * Whether a member is signed in (a session token is stored), kept in step with every change of
 * member. A view that shows member data asks nothing of the service while it is false and shows
 * its own sign-in state instead.
 */
import { getCurrentInstance, onBeforeUnmount, readonly, ref, type Ref } from 'vue'
import { readStoredToken } from '@/api/storage'
import { LOGIN_CHANGED_EVENT } from '@/services/pageEvents'

export function useSignedIn(): Readonly<Ref<boolean>> {
  const signedIn = ref(readStoredToken() !== '')
  const update = () => {
    signedIn.value = readStoredToken() !== ''
  }
  window.addEventListener(LOGIN_CHANGED_EVENT, update)
  if (getCurrentInstance()) onBeforeUnmount(() => window.removeEventListener(LOGIN_CHANGED_EVENT, update))
  return readonly(signedIn)
}
