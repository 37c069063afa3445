/**
 * A store page that could not be loaded (no network, a name that does not resolve), as the shell's
 * load-failed event reports it. The engine shows nothing of its own in its place: the view is ended
 * and the host's failure state is shown until the member asks for the page again, which loads the
 * same address in a new view.
 */
import type { StorePageDisplay } from './useStorePageDisplay'

const UNIT = '[VlOfficialEmbed]'

export interface StorePageFailureOptions {
  display: StorePageDisplay
  /** Whether `label` names the host's current view; a report of an earlier view changes nothing. */
  isCurrentView: (label: string) => boolean
  /** The address the host shows (for the console). */
  url: () => string
  /** Ends the current view and any creation still under way. */
  endView: () => void
  /** Loads the page again in a new view. */
  reload: () => void
}

export function useStorePageFailure(options: StorePageFailureOptions) {
  function onLoadFailed(label: string): void {
    if (!options.isCurrentView(label)) return
    console.warn(`${UNIT} Store page failed to load.`, { label, url: options.url() })
    options.display.showPageFailed()
    options.endView()
  }

  /** The member's "重新加载". */
  function retry(): void {
    options.reload()
  }

  return { onLoadFailed, retry }
}
