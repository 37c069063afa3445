/**
 * A click that closes a dialog never reaches what lies under it. The first click of a double click
 * may confirm a dialog (确认修改) that then closes, and the page under it may already show
 * something else when the second click lands: that click, and any later one of the same series
 * (the event's `detail` counts them), is dropped before any handler of the page sees it, unless
 * it lands in a dialog or popup that is still open.
 *
 * One guard for every dialog and popup of the app (the UI kit's and our own covering layers),
 * installed once on the window in the capture phase.
 */
import { BLOCKING_LAYER_SELECTOR } from '@/components/shared/blockingLayers'

/** The events of one press; `detail` is the press's place in its series of clicks. */
const PRESS_EVENTS = ['mousedown', 'mouseup', 'click', 'dblclick'] as const

function inDialog(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(BLOCKING_LAYER_SELECTOR) !== null
}

/** Installs the guard; returns its removal. */
export function installDialogClickGuard(target: Window = window): () => void {
  /** The series of clicks now under way began in a dialog or popup. */
  let seriesBeganInDialog = false

  const onPress = (event: Event) => {
    if (!(event instanceof MouseEvent)) return
    if (event.type === 'mousedown' && event.detail <= 1) {
      seriesBeganInDialog = inDialog(event.target)
      return
    }
    if (event.detail < 2 && event.type !== 'dblclick') return
    if (!seriesBeganInDialog || inDialog(event.target)) return
    event.preventDefault()
    event.stopImmediatePropagation()
  }

  for (const type of PRESS_EVENTS) target.addEventListener(type, onPress, true)
  return () => {
    for (const type of PRESS_EVENTS) target.removeEventListener(type, onPress, true)
  }
}
