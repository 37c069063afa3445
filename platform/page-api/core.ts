// Page-side API: the command call and the shell markers.

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>
  transformCallback(fn: (data: unknown) => void, once?: boolean): number
  unregisterCallback(id: number): void
  metadata: {
    currentWindow: { label: string }
    currentWebview: { label: string; windowLabel: string }
  }
}

declare global {
  interface Window {
    __SHELLKIT_INTERNALS__?: Internals
  }
}

export function internals(): Internals {
  const bridge = window.__SHELLKIT_INTERNALS__
  if (!bridge) throw new Error('The native bridge is not available outside the desktop shell.')
  return bridge
}

/** True inside the desktop shell (the internal bridge object is present). */
export function isShell(): boolean {
  return typeof window !== 'undefined' && !!window.__SHELLKIT_INTERNALS__
}

/** Calls a native command; rejects with the native error value (usually a text). */
export function invoke<T>(cmd: string, args?: Record<string, unknown> | ArrayBuffer | Uint8Array): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>
}

export function transformCallback<T>(fn: (data: T) => void, once = false): number {
  return internals().transformCallback(fn as (data: unknown) => void, once)
}
