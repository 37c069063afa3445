/**
 * The messages the chat view draws, following the conversation frame by frame. A message that
 * comes on its own is drawn at once; a burst (a service pushing hundreds at a time) is drawn over
 * a few animation frames, as many new bubbles per frame as the page can afford: each frame of a
 * burst takes the time since the previous one drew its bubbles as what that step cost, and scales
 * the next step so that a frame takes about `FRAME_BUDGET_MS`. Much of a frame's cost is the
 * repaint of the view, which does not grow with the bubbles added: the step scales what is left
 * of a frame once `FRAME_FIXED_MS` is taken off, so a page with time to spare draws a burst in a
 * handful of frames; a page that is slow anyway draws `RENDER_STEP` a frame,
 * and answers input between frames either way. The list drawn is always a leading part of the
 * conversation, so the order and the scrolling rules of the view stay as they are.
 */
import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from 'vue'
import { useFrameTask } from '@/composables/useFrameTask'

/** Changes drawn at once as they come within one frame; later ones wait for the next frame. */
export const IMMEDIATE_DRAWS = 2
/**
 * New bubbles drawn by a change that comes at once and by the first frame of a burst; the fewest
 * a frame of a burst draws, however slow the previous frame was.
 */
export const RENDER_STEP = 20
/**
 * The time a frame of a burst may take, from one frame's drawing to the next's. A bare page that
 * appends what came once a frame draws a burst of 500 in one or two frames of 50 to 75 ms without
 * a GPU; this budget keeps the chat's frames within that (a frame of the chat view costs about
 * 35 ms before its new bubbles: repainting the list and reading the socket) while leaving each
 * frame room for enough bubbles to draw a burst in a handful of frames.
 */
export const FRAME_BUDGET_MS = 60
/**
 * The part of a frame taken as its fixed cost, whatever its step: the repaint and the socket. The
 * step scales with what is left of the budget over what is left of the frame, so that it reaches
 * what a frame can afford in a few frames; a frame that takes no more than this grows the step by
 * `MAX_GROWTH`.
 */
export const FRAME_FIXED_MS = 30
/** How much the step may grow from one frame to the next. */
export const MAX_GROWTH = 2

export function usePacedMessages<T>(source: () => readonly T[]): ShallowRef<readonly T[]> {
  const drawn = shallowRef<readonly T[]>([])
  /** Draws that added bubbles since the last frame. */
  let drawsThisFrame = 0
  /** New bubbles the next frame of a burst draws; what the page could afford so far. */
  let step = RENDER_STEP
  /** When the previous frame of the burst drew its bubbles; null before a burst's first frame. */
  let lastFrameAt: number | null = null
  /** The bubbles that frame drew: its step, or fewer when fewer had come. */
  let lastFrameDrew = 0

  function draw(count: number): void {
    const all = source()
    const target = Math.min(all.length, count)
    if (target > drawn.value.length) drawsThisFrame += 1
    drawn.value = target === all.length ? all : all.slice(0, target)
  }

  const frame = useFrameTask(() => {
    drawsThisFrame = 0
    const now = performance.now()
    if (drawn.value === source()) {
      // All drawn: the next frame with bubbles to draw has no previous one to measure, and keeps
      // the step this page could afford so far.
      lastFrameAt = null
      return
    }
    if (lastFrameAt !== null) {
      // The time since the previous frame drew its bubbles is what they cost the page; a frame that
      // drew fewer than its step says nothing of what the whole step would cost.
      const spent = now - lastFrameAt
      const growth = spent <= FRAME_FIXED_MS ? MAX_GROWTH : Math.min(MAX_GROWTH, (FRAME_BUDGET_MS - FRAME_FIXED_MS) / (spent - FRAME_FIXED_MS))
      step = Math.max(RENDER_STEP, Math.floor(lastFrameDrew * growth))
    }
    const before = drawn.value.length
    draw(before + step)
    lastFrameDrew = drawn.value.length - before
    lastFrameAt = now
    // The next frame draws the rest, or finds nothing left.
    frame.schedule()
  })

  function follow(): void {
    const all = source()
    const added = all.length - drawn.value.length
    if (added <= 0) {
      // Nothing new at the end: a bubble confirmed in place, a cleared or shorter list.
      draw(all.length)
    } else if (lastFrameAt === null && drawsThisFrame < IMMEDIATE_DRAWS) {
      // The first part of a large change shows at once, the rest in the frames after it. While a
      // burst is being drawn, what comes joins it in its next frame: drawn at once, it would make
      // the page lay the list out twice in that frame.
      draw(drawn.value.length + RENDER_STEP)
    }
    if (drawsThisFrame > 0 || drawn.value !== source()) frame.schedule()
  }

  watch(source, follow, { immediate: true })
  if (getCurrentScope()) onScopeDispose(() => frame.cancel())
  return drawn
}
