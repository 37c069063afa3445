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
    const inbox = useFrameInbox<string>((source, data) => {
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
    const inbox = useFrameInbox<null>(() => {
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
})
