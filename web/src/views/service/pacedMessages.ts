/**
 * The messages the chat view draws, following the conversation frame by frame. A message that
 * comes on its own is drawn at once; a burst (a service pushing hundreds at a time) is drawn in
 * steps of at most `RENDER_STEP` new bubbles per animation frame, so that no single frame lays out
 * hundreds of bubbles and the page keeps answering meanwhile. The list drawn is always a leading
 * part of the conversation, so the order and the scrolling rules of the view stay as they are.
 */
import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from 'vue'
import { useFrameTask } from '@/composables/useFrameTask'

/** Bubbles drawn at once as they come, within one frame; beyond it the rest waits for frames. */
export const IMMEDIATE_LIMIT = 8
/** New bubbles drawn per animation frame while a burst is worked off. */
export const RENDER_STEP = 40

export function usePacedMessages<T>(source: () => readonly T[]): ShallowRef<readonly T[]> {
  const drawn = shallowRef<readonly T[]>([])
  /** New bubbles drawn since the last frame. */
  let drawnThisFrame = 0
  let frameAsked = false

  function draw(count: number): void {
    const all = source()
    const target = Math.min(all.length, count)
    drawnThisFrame += Math.max(0, target - drawn.value.length)
    drawn.value = target === all.length ? all : all.slice(0, target)
  }

  const frame = useFrameTask(() => {
    frameAsked = false
    drawnThisFrame = 0
    const all = source()
    if (drawn.value === all) return
    draw(drawn.value.length + RENDER_STEP)
    if (drawn.value !== source()) askFrame()
  })

  function askFrame(): void {
    frameAsked = true
    frame.schedule()
  }

  function follow(): void {
    const all = source()
    const added = all.length - drawn.value.length
    if (added <= 0 || drawnThisFrame + added <= IMMEDIATE_LIMIT || (!frameAsked && added <= RENDER_STEP)) {
      draw(all.length)
    } else if (!frameAsked) {
      // The first part of a large change shows at once, the rest in the frames after it.
      draw(drawn.value.length + RENDER_STEP)
    }
    if (drawn.value !== source() || drawnThisFrame > 0) askFrame()
  }

  watch(source, follow, { immediate: true })
  if (getCurrentScope()) onScopeDispose(() => frame.cancel())
  return drawn
}
