/**
 * The FLV player library, loaded on first need from the embedded assets: one exact version at a
 * versioned path, its script element carrying the SHA-384 of the shipped bytes, so a script with
 * other content is refused by the engine before it runs.
 */
import appConfig from '@config/app.json'

// Computed at build time from the bytes that are shipped at the configured path.
declare const __VL_FLV_PLAYER_INTEGRITY__: string

export interface FlvPlayerScript {
  url: string
  integrity: string
  globalName: string
}

export const FLV_PLAYER_SCRIPT: Readonly<FlvPlayerScript> = Object.freeze({
  url: appConfig.flvPlayer.path,
  integrity: __VL_FLV_PLAYER_INTEGRITY__,
  globalName: appConfig.flvPlayer.global,
})

/** Text of a player script that failed to load or was refused by its digest. */
export const FLV_SCRIPT_LOAD_FAILED = 'FLV 播放器脚本加载失败，请重启应用后重试'

export interface FlvMediaSource {
  type: 'flv'
  url: string
  isLive: boolean
}

export interface FlvPlayerConfig {
  enableWorker: boolean
  enableStashBuffer: boolean
  autoCleanupSourceBuffer: boolean
  /** Seconds of played media kept behind the playing position before a clean-up runs. */
  autoCleanupMaxBackwardDuration: number
  /** Seconds of played media a clean-up leaves behind the playing position. */
  autoCleanupMinBackwardDuration: number
}

/** The part of a player instance that the feed uses. */
export interface FlvPlayer {
  on(event: string, listener: (...args: unknown[]) => void): void
  attachMediaElement(element: HTMLMediaElement): void
  load(): void
  play(): Promise<void> | void
  pause(): void
  unload(): void
  detachMediaElement(): void
  destroy(): void
}

/** The part of the library that the feed uses. */
export interface FlvPlayerLibrary {
  isSupported(): boolean
  createPlayer(source: FlvMediaSource, config: FlvPlayerConfig): FlvPlayer
  /** ERROR: the player failed; LOADING_COMPLETE: the source's connection ended. */
  Events: { ERROR: string; LOADING_COMPLETE: string }
}

type LoadState = 'load' | 'error'
const STATE_ATTRIBUTE = 'data-vl-load-state'

function installedLibrary(globalName: string): FlvPlayerLibrary | null {
  const value = (window as unknown as Record<string, unknown>)[globalName]
  return value && (typeof value === 'object' || typeof value === 'function') ? (value as FlvPlayerLibrary) : null
}

function findScript(url: string): HTMLScriptElement | null {
  for (const script of Array.from(document.head.querySelectorAll('script'))) {
    if (script.getAttribute('src') === url) return script
  }
  return null
}

/** Loads the script (or waits for an element already loading it); resolves with the library or null. */
function loadScript(settings: FlvPlayerScript): Promise<FlvPlayerLibrary | null> {
  return new Promise((resolve, reject) => {
    const settle = (state: LoadState) => {
      if (state === 'load') resolve(installedLibrary(settings.globalName))
      else reject(new Error(FLV_SCRIPT_LOAD_FAILED))
    }
    let script = findScript(settings.url)
    const known = script?.getAttribute(STATE_ATTRIBUTE)
    if (known === 'load' || known === 'error') {
      settle(known)
      return
    }
    if (!script) {
      script = document.createElement('script')
      script.async = true
      script.src = settings.url
      script.integrity = settings.integrity
      script.crossOrigin = 'anonymous'
    }
    const element = script
    const finish = (state: LoadState) => {
      element.setAttribute(STATE_ATTRIBUTE, state)
      element.removeEventListener('load', onLoad)
      element.removeEventListener('error', onError)
      if (state === 'error') console.error(`[LiveScriptFeed] FLV player script failed to load: ${settings.url}`)
      settle(state)
    }
    const onLoad = () => finish('load')
    const onError = () => finish('error')
    element.addEventListener('load', onLoad)
    element.addEventListener('error', onError)
    if (!element.isConnected) document.head.appendChild(element)
  })
}

/**
 * One loader per feed: the library's global when the page has it, else one load of the script
 * whose result (success or failure) answers every later request.
 */
export function useFlvPlayerLibrary(settings: FlvPlayerScript = FLV_PLAYER_SCRIPT) {
  let pending: Promise<FlvPlayerLibrary | null> | null = null
  function obtainFlvPlayerLibrary(): Promise<FlvPlayerLibrary | null> {
    const installed = installedLibrary(settings.globalName)
    if (installed) return Promise.resolve(installed)
    pending ??= loadScript(settings)
    return pending
  }
  return { obtainFlvPlayerLibrary }
}
