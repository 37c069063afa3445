/**
 * The one door between the front end and the desktop shell.
 *
 * Everything else in the front end talks to the shell through this module, never through
 * '@page-api/*' directly. The web-view, window and DPI handles are loaded on first use so that
 * they land in chunks of their own and a plain browser never pays for them.
 */
import { invoke as pageInvoke, isShell } from '@page-api/core'
import { listen } from '@page-api/event'

/** Payload wrapper of a shell event as the page-side API delivers it. */
export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

export type UnlistenFn = () => void

/** True when the page runs inside the desktop shell (the page API says so). */
export function hasNativeBridge(): boolean {
  try {
    return isShell()
  } catch {
    return false
  }
}

/** Alias kept for readability at call sites that ask "where am I running?". */
export const isDesktopShell = hasNativeBridge

/** Calls a shell command; rejects with the shell's error value (usually a text). */
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return pageInvoke<T>(cmd, args)
}

/** Listens for a shell event on the whole application; resolves to the function that stops listening. */
export function listenEvent<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return listen<T>(event, handler)
}

export function loadWebviewApi() {
  return import('@page-api/webview')
}

export function loadWindowApi() {
  return import('@page-api/window')
}

export function loadDpiApi() {
  return import('@page-api/dpi')
}
