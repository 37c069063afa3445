import { afterEach, describe, expect, it, vi } from 'vitest'
import { unitLog } from '@/utils/log'

describe('unitLog', () => {
  afterEach(() => vi.restoreAllMocks())

  it('writes the information lines of one task as one console entry, each line prefixed, in order', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    const log = unitLog('[Unit]')
    log.info('raw message event', '12 characters')
    log.info('normalized message', 'id=1')
    expect(info).not.toHaveBeenCalled()
    await Promise.resolve()
    expect(info.mock.calls).toEqual([['[Unit] raw message event 12 characters\n[Unit] normalized message id=1']])
    log.info('closed')
    await Promise.resolve()
    expect(info).toHaveBeenCalledTimes(2)
    expect(info).toHaveBeenLastCalledWith('[Unit] closed')
  })

  it('writes what came before a warning first, and nothing twice', async () => {
    const order: string[] = []
    vi.spyOn(console, 'info').mockImplementation((text: string) => order.push(`info ${text}`))
    vi.spyOn(console, 'warn').mockImplementation((...parts: unknown[]) => order.push(`warn ${parts.join(' ')}`))
    const log = unitLog('[Unit]')
    log.info('raw message event')
    log.warn('message is not JSON, treating as text')
    log.info('message appended')
    await Promise.resolve()
    expect(order).toEqual(['info [Unit] raw message event', 'warn [Unit] message is not JSON, treating as text', 'info [Unit] message appended'])
  })
})
