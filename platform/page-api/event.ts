// Page-side API: application events.
import { internals, invoke, transformCallback } from './core'

export interface Event<T> {
  event: string
  id: number
  payload: T
}
export type EventCallback<T> = (event: Event<T>) => void
export type UnlistenFn = () => void

/** Listens for an application event; resolves with a function that ends the subscription. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const callbackId = transformCallback<Event<T>>(handler)
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: callbackId })
  } catch (error) {
    internals().unregisterCallback(callbackId)
    throw error
  }
  let active = true
  return () => {
    if (!active) return
    active = false
    internals().unregisterCallback(callbackId)
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined)
  }
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null
  unlisten = await listen<T>(event, (e) => {
    unlisten?.()
    handler(e)
  })
  return unlisten
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null })
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null })
}
