/**
 * Vertical paging gestures of a feed viewport: the wheel, a touch swipe and a drag with the
 * primary mouse button. A movement of 48 px (or 48 wheel units) or more acts; less does nothing.
 * Moving up (or turning the wheel down) goes to the next item, moving down to the previous one.
 */
export const GESTURE_THRESHOLD = 48

export interface FeedGestureActions {
  next(): void
  previous(): void
}

export function useFeedGestures(actions: FeedGestureActions) {
  let touchStartY = 0
  let dragStartY = 0
  let dragging = false

  function act(movement: number) {
    if (movement <= -GESTURE_THRESHOLD) actions.next()
    else if (movement >= GESTURE_THRESHOLD) actions.previous()
  }

  function onWheel(event: WheelEvent) {
    event.preventDefault()
    if (event.deltaY >= GESTURE_THRESHOLD) actions.next()
    else if (event.deltaY <= -GESTURE_THRESHOLD) actions.previous()
  }

  function onTouchStart(event: TouchEvent) {
    const touch = event.changedTouches?.[0] ?? event.touches?.[0]
    touchStartY = touch ? touch.clientY : 0
  }

  function onTouchEnd(event: TouchEvent) {
    event.preventDefault()
    const touch = event.changedTouches?.[0]
    const endY = touch ? touch.clientY : touchStartY
    act(endY - touchStartY)
  }

  function onPointerDown(event: PointerEvent) {
    if (event.pointerType !== 'mouse' || event.button !== 0) return
    dragging = true
    dragStartY = event.clientY
  }

  function onPointerUp(event: PointerEvent) {
    if (!dragging) return
    dragging = false
    act(event.clientY - dragStartY)
  }

  function onPointerCancel() {
    dragging = false
  }

  return { onWheel, onTouchStart, onTouchEnd, onPointerDown, onPointerUp, onPointerCancel }
}
