import { afterEach, describe, expect, it, vi } from 'vitest'
import { MAX_INBOX_FRAMES, SLICE_MS, useFrameInbox } from '@/composables/useFrameInbox'

/** Lets the inbox's queued slices run (each is a task of its own). */
async function slicesRun(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0))
}

afterEach(() => {
  vi.restoreAllMocks()
})

describe('useFrameInbox', () => {
  it('reads frames at once while the slice lasts, later ones in order in later tasks, and drops those of a cleared inbox', async () => {
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const read: string[] = []
    const inbox = useFrameInbox<string>('TestInbox', (source, data) => {
      read.push(`${source}:${String(data)}`)
      now += 1
    })

    inbox.receive('a', 1)
    inbox.receive('a', 2)
    expect(read).toEqual(['a:1', 'a:2'])
    now += SLICE_MS
    inbox.receive('a', 3)
    inbox.receive('a', 4)
    expect(read).toEqual(['a:1', 'a:2'])
    await slicesRun()
    expect(read).toEqual(['a:1', 'a:2', 'a:3', 'a:4'])

    // After the burst a single frame is read at once again.
    inbox.receive('b', 5)
    expect(read[read.length - 1]).toBe('b:5')

    now += SLICE_MS
    inbox.receive('b', 6)
    inbox.clear()
    await slicesRun()
    expect(read[read.length - 1]).toBe('b:5')
    inbox.dispose()
  })

  it('holds at most its bound of unread frames', async () => {
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    let count = 0
    const inbox = useFrameInbox<null>('TestInbox', () => {
      count += 1
    })
    inbox.receive(null, 0)
    now += SLICE_MS
    for (let i = 0; i < MAX_INBOX_FRAMES + 10; i += 1) inbox.receive(null, i)
    expect(count).toBe(1)
    now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => 0)
    await slicesRun()
    expect(count).toBe(1 + MAX_INBOX_FRAMES)
    inbox.dispose()
  })

  // A frame that throws where it is read: at once (the first of a slice) or from the inbox (later
  // in a burst). Either way it is logged under the caller's name and the frames after it are read.
  it.each([
    { where: 'read at once', throwing: 1 },
    { where: 'read from the inbox in a later slice', throwing: 3 },
  ])('skips a frame whose reading throws ($where) and goes on', async ({ throwing }) => {
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const read: number[] = []
    const inbox = useFrameInbox<null>('TestInbox', (_source, data) => {
      now += 1
      if (data === throwing) throw new Error('unreadable frame')
      read.push(data as number)
    })

    inbox.receive(null, 1)
    inbox.receive(null, 2)
    now += SLICE_MS
    inbox.receive(null, 3)
    inbox.receive(null, 4)
    await slicesRun()
    expect(read).toEqual([1, 2, 3, 4].filter((frame) => frame !== throwing))
    expect(errors).toHaveBeenCalledWith('[TestInbox] frame skipped: reading it failed:', 'Error: unreadable frame')

    // The slice ended: a frame after the burst is read at once, in the task that brought it.
    now += SLICE_MS
    await slicesRun()
    inbox.receive(null, 5)
    expect(read[read.length - 1]).toBe(5)
    inbox.dispose()
  })
})
