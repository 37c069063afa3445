/**
 * The life of the store page host: when its native view is created, shown again and ended. In the
 * desktop shell the host keeps one native child web view of the main window over its surface
 * element; outside the shell, or when that view cannot be made, the page shows in an iframe. The
 * parts stand in composables of their own: the view (`useNativeStoreView`), its placement
 * (`useStorePlacement`), its creation (`useStoreViewCreation`), what the shell reports about it
 * (`useStoreViewEvents`), a page that could not be loaded (`useStorePageFailure`) and what the
 * member sees meanwhile (`useStorePageDisplay`).
 */
import { computed, nextTick, onActivated, onBeforeUnmount, onDeactivated, onMounted, watch, type Ref } from 'vue'
import { NATIVE_ERROR_CREATE_FAILED, NATIVE_ERROR_NO_URL, NATIVE_ERROR_NOT_DESKTOP } from '@/components/embed/embedConstants'
import { createLabelMaker, makeInstanceId, resolveEmbedUrl } from '@/components/embed/storeUrl'
import { isDesktopShell } from '@/platform/bridge'
import { latestOnly } from '@/utils/latestOnly'
import { nextAnimationFrame } from './useFrameTask'
import { useLayoutObservers } from './useLayoutObservers'
import { useNativeStoreView } from './useNativeStoreView'
import { useStorePageDisplay } from './useStorePageDisplay'
import { useStorePageFailure } from './useStorePageFailure'
import { useStorePlacement } from './useStorePlacement'
import { useStoreViewCreation } from './useStoreViewCreation'
import { useStoreViewEvents } from './useStoreViewEvents'

const UNIT = '[VlOfficialEmbed]'

export interface StorePageHostProps {
  url: string
  title: string
  bottomCoverHeight: string | number
  desktopHomeFallback: boolean
  forceIframe: boolean
}

export interface StorePageHostOptions {
  surface: Ref<HTMLElement | null>
  root: Ref<HTMLElement | null>
  /** A marketplace page asks for this address in a new in-app tab. */
  openTab: (url: string) => void
}

export function useStorePageHost(props: Readonly<StorePageHostProps>, options: StorePageHostOptions) {
  const instanceId = makeInstanceId()
  const makeLabel = createLabelMaker(instanceId)

  let active = false
  let unmounted = false
  const isLive = () => active && !unmounted
  /** The newest creation of a view wins; a removal, a deactivation or a failed page ends it. */
  const loads = latestOnly(() => unmounted)

  const embedUrl = computed(() => resolveEmbedUrl(props.url, props.desktopHomeFallback))
  const canUseNativeWebview = (): boolean => !props.forceIframe && isDesktopShell()

  const display = useStorePageDisplay()
  const native = useNativeStoreView({ isLive })
  const placement = useStorePlacement(native, options.surface, options.root)
  const observers = useLayoutObservers(() => placement.schedulePlacementSync())

  function destroyNativeView(destroyOptions: { park?: boolean } = {}): Promise<void> {
    return native.destroy({ ...destroyOptions, beforeClose: placement.cancelPlacementSync })
  }

  const failure = useStorePageFailure({
    display,
    isCurrentView: (label) => native.current()?.label === label,
    url: () => embedUrl.value,
    endView: () => {
      loads.invalidate()
      void destroyNativeView()
    },
    reload: () => {
      if (isLive()) void mountEmbed()
    },
  })
  const events = useStoreViewEvents(native, { openTab: options.openTab, loadFailed: failure.onLoadFailed })
  const creation = useStoreViewCreation({
    native,
    placement,
    events,
    display,
    embedUrl: () => embedUrl.value,
    title: () => props.title,
    canUseNativeWebview,
    isActive: () => active,
    makeLabel,
    destroyView: () => destroyNativeView(),
  })

  const useIframe = computed(() => embedUrl.value !== '' && (!canUseNativeWebview() || display.iframeFallback.value))

  function startObservers(): void {
    const surface = options.surface.value
    if (!canUseNativeWebview() || !surface) return
    observers.start(surface)
  }

  async function mountEmbed(): Promise<void> {
    const load = loads.begin()
    display.startLoading()

    if (!active) {
      await destroyNativeView()
      return
    }
    if (!embedUrl.value || !canUseNativeWebview()) {
      await destroyNativeView()
      if (load.isStale()) return
      if (!embedUrl.value) display.showNotice(isDesktopShell() ? NATIVE_ERROR_NO_URL : NATIVE_ERROR_NOT_DESKTOP)
      else display.showPage()
      return
    }

    await destroyNativeView()
    if (load.isStale()) return
    await nextTick()
    await nextAnimationFrame()

    const created = await creation.create(load)
    if (!load.isStale() && !created && !display.errorText.value) display.showNotice(NATIVE_ERROR_CREATE_FAILED)
  }

  watch([embedUrl, () => props.desktopHomeFallback, () => props.forceIframe], () => {
    void mountEmbed()
  })

  watch(
    () => props.bottomCoverHeight,
    () => {
      if (native.nativeActive.value) placement.schedulePlacementSync()
    },
  )

  onMounted(async () => {
    console.info(`${UNIT} Mounting embed.`, {
      instanceId,
      url: props.url,
      embedUrl: embedUrl.value,
      title: props.title,
      desktopShell: isDesktopShell(),
      forceIframe: props.forceIframe,
    })
    // Made while the view that holds it is put away (home reloads at a change of member while the
    // member is on another page): it is out of the document, where nothing can be placed. It starts
    // when that view is shown again (onActivated).
    if (!options.root.value?.isConnected) return
    active = true
    await nextTick()
    if (!isLive()) return
    startObservers()
    await mountEmbed()
  })

  onActivated(async () => {
    if (active) return
    active = true
    await nextTick()
    if (!isLive()) return
    startObservers()
    if (native.current()) {
      const shown = await placement.reshowKept()
      if (!shown && isLive()) await mountEmbed()
    } else {
      await mountEmbed()
    }
  })

  function deactivate(): void {
    active = false
    observers.stop()
    placement.cancelPlacementSync()
    loads.invalidate()
  }

  onDeactivated(() => {
    deactivate()
    void destroyNativeView()
  })

  onBeforeUnmount(() => {
    unmounted = true
    deactivate()
    void destroyNativeView({ park: true })
  })

  return {
    embedUrl,
    useIframe,
    nativeActive: native.nativeActive,
    loaded: display.loaded,
    errorText: display.errorText,
    pageFailed: display.pageFailed,
    retry: failure.retry,
  }
}
