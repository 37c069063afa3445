/**
 * What the shell tells the store page host about its native view. The host listens on the current
 * window from before the view exists, so that nothing the view reports from its first moment is
 * missed:
 * - new-tab requests of marketplace pages become tabs (from whichever store web view: there is one
 *   at a time, and the current host opens the tab);
 * - the debug records of the store web-view machinery go to the console, and only there;
 * - the load-failed event of a page of this view is what the host shows the member.
 */
import type { Event as ShellEvent } from '@page-api/event'
import type { Window as ShellWindow } from '@page-api/window'
import { logDebugRecord } from '@/components/embed/diagnostics'
import { APP_TAB_EVENT, LOAD_FAILED_EVENT, WEBVIEW_DEBUG_EVENT } from '@/components/embed/embedConstants'
import { appTabUrl } from '@/components/embed/storeUrl'
import { isRecord } from '@/utils/records'
import type { NativeStoreView, Subscription } from './useNativeStoreView'

const UNIT = '[VlOfficialEmbed]'

export interface StoreViewEventHandlers {
  /** A marketplace page asks for this address in a new in-app tab. */
  openTab: (url: string) => void
  /** The page of the view `label` could not be loaded. */
  loadFailed: (label: string) => void
}

/** The label of the view whose page a load-failed event reports; empty when it names none. */
export function failedLoadLabel(payload: unknown): string {
  return isRecord(payload) && typeof payload.label === 'string' ? payload.label : ''
}

export function useStoreViewEvents(native: NativeStoreView, handlers: StoreViewEventHandlers) {
  function onAppTab(event: ShellEvent<unknown> | null | undefined): void {
    const url = appTabUrl(event?.payload)
    if (!url) return
    console.log(`${UNIT}[app-tab] open request:`, url)
    handlers.openTab(url)
  }

  /**
   * The subscriptions for the view about to be made with `label`; the view takes them over when it
   * is made (`NativeStoreView.create`). None is left behind when one of them cannot be made.
   */
  async function listenFor(currentWindow: ShellWindow, label: string): Promise<Subscription[]> {
    const subscriptions: Subscription[] = []
    try {
      subscriptions.push(await native.subscribe(currentWindow, APP_TAB_EVENT, onAppTab, `${UNIT} Failed to remove new-tab listener.`))
      subscriptions.push(
        await native.subscribe<unknown>(currentWindow, WEBVIEW_DEBUG_EVENT, (event) => logDebugRecord(event?.payload, label), `${UNIT} Failed to remove debug listener.`),
      )
      subscriptions.push(
        await native.subscribe<unknown>(
          currentWindow,
          LOAD_FAILED_EVENT,
          (event) => {
            if (failedLoadLabel(event?.payload) === label) handlers.loadFailed(label)
          },
          `${UNIT} Failed to remove load-failure listener.`,
        ),
      )
    } catch (error) {
      native.release(subscriptions)
      throw error
    }
    return subscriptions
  }

  return { listenFor }
}

export type StoreViewEvents = ReturnType<typeof useStoreViewEvents>
