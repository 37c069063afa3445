/**
 * For a view that covers the layout's content column with an opaque backdrop of its own.
 *
 * Without a GPU the engine repaints what changes on screen (a video frame, a growing message
 * list) together with everything under it, seen or not. The layout's backdrop under such a view
 * is never seen, except through the rail's glass; so while such a view is shown the document
 * carries `OWN_BACKDROP_CLASS`, the layout is a plain colour, and the rail paints the layout's
 * backdrop under its glass itself, at the layout's size and place (see DesktopLayout and
 * DesktopPageRail). What a member sees does not change.
 */
import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'

export const OWN_BACKDROP_CLASS = 'vl-own-backdrop'

/** The views shown now that have their own backdrop (a kept-alive one is put away and back). */
const shownViews = new Set<symbol>()

function update(): void {
  document.documentElement.classList.toggle(OWN_BACKDROP_CLASS, shownViews.size > 0)
}

export function useOwnBackdrop(): void {
  const view = Symbol('own backdrop')
  const show = () => {
    shownViews.add(view)
    update()
  }
  const hide = () => {
    shownViews.delete(view)
    update()
  }
  onMounted(show)
  onActivated(show)
  onDeactivated(hide)
  onBeforeUnmount(hide)
}
