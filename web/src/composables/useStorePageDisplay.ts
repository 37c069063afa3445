/**
 * What the store page host shows besides the page itself: the loading mask until a page stands, a
 * notice when no native view can be made, the iframe after a failed creation, and the failure state
 * of a page that could not be loaded. Each change of what the member sees is one step here, so the
 * states never disagree.
 */
import { ref } from 'vue'

export function useStorePageDisplay() {
  /** False shows the loading mask. */
  const loaded = ref(false)
  /** Non-empty shows the notice with this text. */
  const errorText = ref('')
  /** The native view could not be made: the page shows in an iframe. */
  const iframeFallback = ref(false)
  /** The page of the native view could not be loaded: the failure state with its retry button. */
  const pageFailed = ref(false)

  /** A new load begins: the mask and nothing else. */
  function startLoading(): void {
    loaded.value = false
    errorText.value = ''
    iframeFallback.value = false
    pageFailed.value = false
  }

  /** The page stands (in a native view or the iframe). */
  function showPage(): void {
    errorText.value = ''
    loaded.value = true
  }

  function showNotice(text: string): void {
    errorText.value = text
    loaded.value = true
  }

  function showIframe(): void {
    iframeFallback.value = true
    errorText.value = ''
    loaded.value = true
  }

  function showPageFailed(): void {
    pageFailed.value = true
    errorText.value = ''
    loaded.value = true
  }

  return { loaded, errorText, iframeFallback, pageFailed, startLoading, showPage, showNotice, showIframe, showPageFailed }
}

export type StorePageDisplay = ReturnType<typeof useStorePageDisplay>
