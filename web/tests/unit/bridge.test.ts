import { describe, expect, it, vi } from 'vitest'
import { invoke as pageInvoke, isShell } from '@page-api/core'
import { listen } from '@page-api/event'
import { consumeBindDialogRequest, requestBindDialog } from '@/services/pageEvents'
import { hasNativeBridge, invoke, isDesktopShell, listenEvent } from '@/platform/bridge'

vi.mock('@page-api/core', () => ({ invoke: vi.fn(async () => 'reply'), isShell: vi.fn() }))
vi.mock('@page-api/event', () => ({ listen: vi.fn(async () => () => {}) }))

describe('platform bridge', () => {
  it.each([
    ['the page API finds the shell', () => true, true],
    ['the page API finds no shell', () => false, false],
    ['the page API throws', () => {
      throw new Error('no window')
    }, false],
  ])('%s → inside the shell: %s', (_name, answer, expected) => {
    vi.mocked(isShell).mockImplementation(answer)
    expect(hasNativeBridge()).toBe(expected)
    expect(isDesktopShell()).toBe(expected)
  })

  it('hands commands and event subscriptions to the page-side API unchanged', async () => {
    await expect(invoke('open_devtools', { a: 1 })).resolves.toBe('reply')
    expect(pageInvoke).toHaveBeenCalledWith('open_devtools', { a: 1 })
    const handler = vi.fn()
    await listenEvent('vl-webview-debug', handler)
    expect(listen).toHaveBeenCalledWith('vl-webview-debug', handler)
  })
})

describe('one-shot sign-in request', () => {
  it('two requests before anyone looks are consumed once, each announced on the window', () => {
    const heard = vi.fn()
    window.addEventListener('vl-open-system-overview-bind-dialog', heard)
    requestBindDialog()
    requestBindDialog()
    window.removeEventListener('vl-open-system-overview-bind-dialog', heard)
    expect(heard).toHaveBeenCalledTimes(2)
    expect(consumeBindDialogRequest()).toBe(true)
    expect(consumeBindDialogRequest()).toBe(false)
  })
})
