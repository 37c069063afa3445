/**
 * One press is one press, whatever the mouse does. A double click is one gesture of the member: its
 * second click (and any later one of the same series; the event's `detail` counts them) is not a
 * second press. It is dropped before any handler of the page sees it when
 *
 * - it lands on a button, or the series began on one: a button that sends something (一键启用,
 *   确认修改, 重新加载) would send it again as soon as the first request has been answered, and
 *   the page may show another button at the same place by then;
 * - the series began in a dialog or popup and the click lands outside any that is still open: the
 *   first click may confirm a dialog (确认修改) that then closes, and the page under it may show
 *   something else when the second click lands.
 *
 * Every other click goes through: a double click in a text field still selects a word, and a
 * double click inside a dialog that stays open reaches it twice unless it is on a button. Key
 * presses on a button are no clicks of a series (`detail` 0) and are never dropped.
 *
 * One rule for every button, dialog and popup of the app (the UI kit's and our own), installed
 * once on the window in the capture phase; a button does not need a guard of its own against a
 * double click (a guard while its request is on its way is a different thing and stays).
 */
import { BLOCKING_LAYER_SELECTOR } from '@/components/shared/blockingLayers'

/** The events of one press; `detail` is the press's place in its series of clicks. */
const PRESS_EVENTS = ['mousedown', 'mouseup', 'click', 'dblclick'] as const

/** What acts on a press. */
export const BUTTON_SELECTOR = 'button, [role="button"], input[type="button"], input[type="submit"], input[type="reset"]'

function closestTo(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null
}

const inDialog = (target: EventTarget | null) => closestTo(target, BLOCKING_LAYER_SELECTOR)
const onButton = (target: EventTarget | null) => closestTo(target, BUTTON_SELECTOR)

/** Whether the event is the second or a later press of a series of clicks. */
function isRepeat(event: MouseEvent): boolean {
  return event.type === 'dblclick' || event.detail >= 2
}

/** Installs the rule; returns its removal. */
export function installRepeatClickGuard(target: Window = window): () => void {
  /** Where the series of clicks now under way began. */
  let seriesBeganInDialog = false
  let seriesBeganOnButton = false

  const onPress = (event: Event) => {
    if (!(event instanceof MouseEvent)) return
    if (event.type === 'mousedown' && event.detail <= 1) {
      seriesBeganInDialog = inDialog(event.target)
      seriesBeganOnButton = onButton(event.target)
      return
    }
    if (!isRepeat(event)) return
    const dropped =
      seriesBeganOnButton || onButton(event.target) || (seriesBeganInDialog && !inDialog(event.target))
    if (!dropped) return
    event.preventDefault()
    event.stopImmediatePropagation()
  }

  for (const type of PRESS_EVENTS) target.addEventListener(type, onPress, true)
  return () => {
    for (const type of PRESS_EVENTS) target.removeEventListener(type, onPress, true)
  }
}
