/**
 * Reads a socket's frames as they come while they are few, and in slices when a burst comes: once
 * the frames read since the page last got the thread have taken `SLICE_MS`, later frames wait in
 * an inbox that is read `SLICE_MS` at a time, each slice a task of its own, so that the page draws
 * and answers input between them. A single frame is read at once, in the task that brought it.
 * A frame whose reading throws is logged under the caller's unit name and skipped; the frames
 * after it are read as usual.
 */
import { getCurrentScope, onScopeDispose } from 'vue'
import { describeError } from '@/utils/log'

export const SLICE_MS = 6
/** Frames held unread at most; a socket that outruns the page by more loses the newest ones. */
export const MAX_INBOX_FRAMES = 5000

/** `unit` names the caller in console lines (without brackets, e.g. "ChatInbox"). */
export function useFrameInbox<S>(unit: string, read: (source: S, data: unknown) => void) {
  const waiting: { source: S; data: unknown }[] = []
  let head = 0
  /** When the reading since the page last had the thread began; null while nothing runs. */
  let sliceStart: number | null = null
  let channel: MessageChannel | null = null

  function yieldThenContinue(): void {
    if (!channel) {
      channel = new MessageChannel()
      channel.port1.onmessage = onSlice
      // Node's ports keep a process alive; the page's never do.
      ;(channel.port1 as unknown as { unref?: () => void }).unref?.()
    }
    channel.port2.postMessage(null)
  }

  function readOne(source: S, data: unknown): void {
    try {
      read(source, data)
    } catch (error) {
      console.error(`[${unit}] frame skipped: reading it failed:`, describeError(error))
    }
  }

  function onSlice(): void {
    sliceStart = performance.now()
    while (head < waiting.length && performance.now() - sliceStart < SLICE_MS) {
      const next = waiting[head]
      waiting[head] = undefined as never
      head += 1
      readOne(next.source, next.data)
    }
    if (head < waiting.length) {
      yieldThenContinue()
      return
    }
    waiting.length = 0
    head = 0
    sliceStart = null
  }

  function receive(source: S, data: unknown): void {
    if (head < waiting.length || (sliceStart !== null && performance.now() - sliceStart >= SLICE_MS)) {
      if (waiting.length - head >= MAX_INBOX_FRAMES) {
        console.warn(`[${unit}] frame dropped: more than`, MAX_INBOX_FRAMES, 'frames wait unread')
        return
      }
      waiting.push({ source, data })
      return
    }
    if (sliceStart === null) {
      // The first frame since the page had the thread: the slice ends when the page gets it back.
      sliceStart = performance.now()
      yieldThenContinue()
    }
    readOne(source, data)
  }

  /** Drops every frame still waiting (a closed socket, another member). */
  function clear(): void {
    waiting.length = 0
    head = 0
  }

  function dispose(): void {
    clear()
    channel?.port1.close()
    channel = null
  }

  if (getCurrentScope()) onScopeDispose(dispose)
  return { receive, clear, dispose }
}
