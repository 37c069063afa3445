/**
 * Keeps the native store view over its surface element: at most one placement per animation
 * frame, parked while a layer covers the content or the surface cannot be measured; a kept view
 * comes back the same way.
 */
import type { Ref } from 'vue'
import { getSurfaceRect, hasBlockingOverlay, type SurfaceRect } from '@/components/embed/surfacePlacement'
import { useFrameTask } from './useFrameTask'
import type { NativeStoreView } from './useNativeStoreView'

export function useStorePlacement(native: NativeStoreView, surface: Ref<HTMLElement | null>, root: Ref<HTMLElement | null>) {
  function measureSurface(): SurfaceRect | null {
    return getSurfaceRect(surface.value, root.value, { ignoreOverlays: true })
  }

  async function syncPlacement(): Promise<void> {
    const view = native.current()
    // A view still waiting for its creation outcome is placed once it exists (creation step).
    if (!view || !native.isCreated(view)) return
    const rect = hasBlockingOverlay() ? null : measureSurface()
    if (!rect) {
      await native.park(view)
      return
    }
    await native.place(view, rect)
  }

  const frame = useFrameTask(() => void syncPlacement())

  function schedulePlacementSync(): void {
    if (!native.current()) return
    frame.schedule()
  }

  /**
   * Shows the kept view again after the host came back: parked while a layer covers the content,
   * else shown and placed. False when there is no view or it could not be shown (it is then ended).
   */
  async function reshowKept(): Promise<boolean> {
    const view = native.current()
    if (!view) return false
    if (hasBlockingOverlay()) {
      await native.park(view)
      return true
    }
    if (!(await native.reshow(view))) {
      await native.destroy({ beforeClose: frame.cancel })
      return false
    }
    schedulePlacementSync()
    return true
  }

  return { measureSurface, schedulePlacementSync, cancelPlacementSync: frame.cancel, reshowKept }
}

export type StorePlacement = ReturnType<typeof useStorePlacement>
