/**
 * The messages the chat view draws, following the conversation frame by frame. A message that
 * comes on its own is drawn at once; a burst (a service pushing hundreds at a time) is drawn in
 * steps of at most `RENDER_STEP` new bubbles per animation frame, so that no single frame lays out
 * hundreds of bubbles and the page keeps answering meanwhile. The list drawn is always a leading
 * part of the conversation, so the order and the scrolling rules of the view stay as they are.
 */
import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from 'vue'
import { useFrameTask } from '@/composables/useFrameTask'

/** Changes drawn at once as they come within one frame; later ones wait for the next frame. */
export const IMMEDIATE_DRAWS = 2
/** New bubbles drawn per animation frame while a burst is worked off. */
export const RENDER_STEP = 20

export function usePacedMessages<T>(source: () => readonly T[]): ShallowRef<readonly T[]> {
  const drawn = shallowRef<readonly T[]>([])
  /** Draws that added bubbles since the last frame. */
  let drawsThisFrame = 0

  function draw(count: number): void {
    const all = source()
    const target = Math.min(all.length, count)
    if (target > drawn.value.length) drawsThisFrame += 1
    drawn.value = target === all.length ? all : all.slice(0, target)
  }

  const frame = useFrameTask(() => {
    drawsThisFrame = 0
    if (drawn.value === source()) return
    draw(drawn.value.length + RENDER_STEP)
    // The next frame draws the rest, or finds nothing left and starts the count afresh.
    frame.schedule()
  })

  function follow(): void {
    const all = source()
    const added = all.length - drawn.value.length
    if (added <= 0) {
      // Nothing new at the end: a bubble confirmed in place, a cleared or shorter list.
      draw(all.length)
    } else if (drawsThisFrame < IMMEDIATE_DRAWS) {
      // The first part of a large change shows at once, the rest in the frames after it.
      draw(drawn.value.length + RENDER_STEP)
    }
    if (drawsThisFrame > 0 || drawn.value !== source()) frame.schedule()
  }

  watch(source, follow, { immediate: true })
  if (getCurrentScope()) onScopeDispose(() => frame.cancel())
  return drawn
}
