/**
 * The life of one native store web view at a time: creation and its outcome, placing it over a
 * rectangle or parking it off-screen, the navigation-patch requests and the window subscriptions
 * that belong to it, and closing it exactly once. A view whose creation is still under way is
 * closed when it reports that it exists; one that failed to be created has nothing to close.
 */
import { ref } from 'vue'
import type { EventCallback, UnlistenFn } from '@page-api/event'
import type { Webview, WebviewOptions } from '@page-api/webview'
import type { Window as ShellWindow } from '@page-api/window'
import { markStoreViewShown } from '@/components/shared/blockingLayers'
import { PARKING_POSITION, PARKING_SIZE } from '@/components/embed/closeStaleStoreWebviews'
import { describeFailure } from '@/components/embed/diagnostics'
import { NATIVE_CREATE_TIMEOUT_MS, NAVIGATION_PATCH_COMMAND } from '@/components/embed/embedConstants'
import { DESKTOP_USER_AGENT, isStoreOrShortLinkUrl } from '@/components/embed/storeUrl'
import type { SurfaceRect } from '@/components/embed/surfacePlacement'
import { invoke, loadWebviewApi, loadWindowApi } from '@/platform/bridge'
import { describeError } from '@/utils/log'

type WebviewApi = Awaited<ReturnType<typeof loadWebviewApi>>
type WindowApi = Awaited<ReturnType<typeof loadWindowApi>>
export interface PageApi {
  webview: WebviewApi
  window: WindowApi
}
type CreationState = 'pending' | 'created' | 'error'
export interface Subscription {
  unlisten: UnlistenFn
  failureLine: string
}
export type CreationOutcome = { ok: true } | { ok: false; failure: unknown }

const UNIT = '[VlOfficialEmbed]'

export interface NativeStoreViewOptions {
  /** Whether the host still wants its view (active and mounted); no patch is asked for otherwise. */
  isLive: () => boolean
}

export function useNativeStoreView(options: NativeStoreViewOptions) {
  let view: Webview | null = null
  let shown = false
  /** True while a native view stands for the host (from the creation request on). */
  const nativeActive = ref(false)
  let pageApi: PageApi | null = null
  /** Ends the listening for moments to ask for the navigation patch again. */
  let stopPatchMoments: (() => void) | null = null
  let subscriptions: Subscription[] = []

  /** What each view we made reported about its creation, and which ones we already asked to close. */
  const creationStates = new WeakMap<Webview, CreationState>()
  const closeRequested = new WeakSet<Webview>()

  const current = (): Webview | null => view
  const isCurrent = (candidate: Webview): boolean => view === candidate
  const isCreated = (candidate: Webview): boolean => creationStates.get(candidate) === 'created'
  const isShown = (): boolean => shown

  /** Whether the current view is on screen; toasts keep clear of it meanwhile. */
  function setShown(value: boolean): void {
    shown = value
    markStoreViewShown(value)
  }

  async function loadPageApi(): Promise<PageApi> {
    if (!pageApi) {
      const [webview, windowApi] = await Promise.all([loadWebviewApi(), loadWindowApi()])
      pageApi = { webview, window: windowApi }
    }
    return pageApi
  }

  async function moveOffscreen(target: Webview): Promise<void> {
    const api = pageApi
    if (!api) return
    await target.setAutoResize(false)
    await Promise.all([
      target.setPosition(new api.webview.LogicalPosition(PARKING_POSITION.x, PARKING_POSITION.y)),
      target.setSize(new api.webview.LogicalSize(PARKING_SIZE.width, PARKING_SIZE.height)),
    ])
  }

  /** Parks a view off-screen; its page and subscriptions go on. */
  async function park(target: Webview | null = view): Promise<void> {
    if (!target) return
    if (target === view) setShown(false)
    try {
      await target.hide()
    } catch (error) {
      console.warn(`${UNIT} Failed to hide native webview.`, describeError(error))
    }
    try {
      await moveOffscreen(target)
    } catch (error) {
      console.warn(`${UNIT} Failed to move native webview offscreen.`, describeError(error))
    }
  }

  /** Puts a created view over the rectangle and shows it if it was not shown. */
  async function place(target: Webview, rect: SurfaceRect): Promise<void> {
    const api = pageApi
    if (!api) return
    try {
      await Promise.all([
        target.setPosition(new api.webview.LogicalPosition(rect.x, rect.y)),
        target.setSize(new api.webview.LogicalSize(rect.width, rect.height)),
      ])
      if (!shown && target === view) {
        await target.show()
        setShown(true)
        requestPatch(target)
      }
    } catch (error) {
      console.warn(`${UNIT} Failed to sync native webview placement.`, describeError(error))
    }
  }

  /** Shows the kept view again after the host was reactivated; false when that failed. */
  async function reshow(target: Webview): Promise<boolean> {
    try {
      await target.setAutoResize(false)
      await target.show()
      setShown(true)
      requestPatch(target)
      return true
    } catch (error) {
      console.warn(`${UNIT} Failed to show native webview.`, describeError(error))
      return false
    }
  }

  /** Asks the shell to put the navigation patch into the current view's page again (failures ignored). */
  function requestPatch(target: Webview | null = view): void {
    if (!target || target !== view || !options.isLive()) return
    invoke(NAVIGATION_PATCH_COMMAND, { label: target.label }).catch(() => undefined)
  }

  function stopPatchRequests(): void {
    stopPatchMoments?.()
    stopPatchMoments = null
  }

  /**
   * The shell puts the patch into every page of the view as its document arrives and once it has
   * loaded. A page may still drop it (a script that removes what the patch left); it gets it again
   * at the moments a member turns to it: the window or the page gaining or losing focus (moving
   * into the store view blurs the page), the page becoming visible, and the view being shown again
   * after it was parked. Nothing runs while nothing happens.
   */
  function startPatchRequests(target: Webview): void {
    stopPatchRequests()
    const request = () => requestPatch(target)
    const onVisibility = () => {
      if (document.visibilityState === 'visible') request()
    }
    window.addEventListener('focus', request)
    window.addEventListener('blur', request)
    document.addEventListener('visibilitychange', onVisibility)
    stopPatchMoments = () => {
      window.removeEventListener('focus', request)
      window.removeEventListener('blur', request)
      document.removeEventListener('visibilitychange', onVisibility)
    }
  }

  function endSubscription(unlisten: UnlistenFn, failureLine: string): void {
    try {
      unlisten()
    } catch (error) {
      console.warn(failureLine, describeError(error))
    }
  }

  /**
   * Listens to a window event for a view about to be made, so that nothing the view reports from
   * its first moment is missed: `create` hands the subscription to the view, `release` ends it
   * when no view comes.
   */
  async function subscribe<T>(currentWindow: ShellWindow, event: string, handler: EventCallback<T>, failureLine: string): Promise<Subscription> {
    return { unlisten: await currentWindow.listen<T>(event, handler), failureLine }
  }

  function release(ending: Subscription[]): void {
    for (const { unlisten, failureLine } of ending) endSubscription(unlisten, failureLine)
  }

  /**
   * Readies a created view: the engine's own resizing off (then `afterAutoResizeOff`), the
   * navigation patch installed now and again at the moments of `startPatchRequests`. Failures
   * are logged; the view stays.
   */
  async function prepare(target: Webview, label: string, afterAutoResizeOff: () => void): Promise<void> {
    try {
      await target.setAutoResize(false)
      afterAutoResizeOff()
      try {
        await invoke(NAVIGATION_PATCH_COMMAND, { label })
      } catch (error) {
        console.warn(`${UNIT} Initial link interceptor install failed.`, describeError(error))
      }
      if (view === target) startPatchRequests(target)
    } catch (error) {
      console.warn(`${UNIT} Failed to inject link interceptor.`, describeError(error))
    }
  }

  /** Closes a view once (see the unit's comment). */
  async function requestClose(target: Webview): Promise<void> {
    if (closeRequested.has(target)) return
    closeRequested.add(target)
    const state = creationStates.get(target)
    if (state === 'error') return
    const close = async () => {
      try {
        await target.close()
      } catch (error) {
        console.warn(`${UNIT} Failed to close native webview.`, describeError(error))
      }
    }
    if (state === 'pending') {
      target.once('created', () => void close())
      return
    }
    await close()
  }

  /** Ends the current view: patch requests, subscriptions, and the view itself (parked first when asked). */
  async function destroy(destroyOptions: { park?: boolean; beforeClose?: () => void } = {}): Promise<void> {
    const target = view
    view = null
    setShown(false)
    nativeActive.value = false
    stopPatchRequests()
    const ending = subscriptions
    subscriptions = []
    release(ending)
    destroyOptions.beforeClose?.()
    if (!target) return
    if (destroyOptions.park && creationStates.get(target) === 'created') await park(target)
    await requestClose(target)
  }

  /** Drops a view that a creation no longer owns: the current one is destroyed, any other closed. */
  async function drop(target: Webview): Promise<void> {
    if (target === view) await destroy()
    else await requestClose(target)
  }

  /**
   * Asks the engine for a view of `url` and makes it the current one, with the window
   * subscriptions made for it (`subscribe`); its outcome arrives later.
   * Created over `rect` and focused, or parked off-screen while a layer covers the content.
   * Marketplace pages get the desktop user agent and the persistent profile.
   */
  function create(api: PageApi, currentWindow: ShellWindow, label: string, url: string, rect: SurfaceRect, parked: boolean, viewSubscriptions: Subscription[]): Webview {
    const webviewOptions: WebviewOptions = parked
      ? { url, ...PARKING_POSITION, ...PARKING_SIZE, focus: false }
      : { url, x: rect.x, y: rect.y, width: rect.width, height: rect.height, focus: true }
    if (isStoreOrShortLinkUrl(url)) {
      webviewOptions.userAgent = DESKTOP_USER_AGENT
      webviewOptions.incognito = false
    }
    const startShown = !parked
    const created: Webview = new api.webview.Webview(currentWindow, label, webviewOptions)
    creationStates.set(created, 'pending')
    created.once('created', () => creationStates.set(created, 'created'))
    created.once('error', () => creationStates.set(created, 'error'))
    view = created
    subscriptions.push(...viewSubscriptions)
    nativeActive.value = true
    setShown(startShown)
    return created
  }

  /** The creation outcome: created, an error, or no answer within the time limit. */
  function waitForCreation(target: Webview, label: string): Promise<CreationOutcome> {
    return new Promise((resolve) => {
      let settled = false
      const timer = setTimeout(() => {
        if (settled) return
        settled = true
        const message = `Native webview creation timed out after ${NATIVE_CREATE_TIMEOUT_MS}ms`
        console.warn(`${UNIT} ${message}`, { label })
        resolve({ ok: false, failure: { timedOut: true, message } })
      }, NATIVE_CREATE_TIMEOUT_MS)
      target.once('created', () => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        resolve({ ok: true })
      })
      target.once('error', (failure) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        console.error(`${UNIT} Native webview reported an error.`, describeFailure(failure), { label })
        resolve({ ok: false, failure })
      })
    })
  }

  return {
    nativeActive,
    current,
    isCurrent,
    isCreated,
    isShown,
    loadPageApi,
    park,
    place,
    reshow,
    subscribe,
    release,
    prepare,
    requestClose,
    destroy,
    drop,
    create,
    waitForCreation,
  }
}

export type NativeStoreView = ReturnType<typeof useNativeStoreView>
