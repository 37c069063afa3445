/**
 * One rule for what covers the content: a native store view is drawn above the page, so it is
 * parked while any of these layers shows. The UI kit's modal layers count (its toasts are not
 * modal and never count); every layer of our own that covers the content carries
 * `BLOCKING_LAYER_CLASS`.
 */
export const BLOCKING_LAYER_CLASS = 'vl-blocking-layer'

export const BLOCKING_LAYER_SELECTOR = [
  '.van-overlay',
  '.van-dialog',
  '.van-popup:not(.van-toast)',
  '.van-action-sheet',
  '.van-share-sheet',
  '.van-calendar',
  '.van-picker',
  `.${BLOCKING_LAYER_CLASS}`,
].join(', ')

/**
 * Set on the document element while a store view is shown; toasts then move to the top edge of
 * the window, which the store view never covers.
 */
export const STORE_VIEW_SHOWN_CLASS = 'vl-store-view-shown'

export function markStoreViewShown(shown: boolean, doc: Document = document): void {
  doc.documentElement.classList.toggle(STORE_VIEW_SHOWN_CLASS, shown)
}

export function isStoreViewShown(doc: Document = document): boolean {
  return doc.documentElement.classList.contains(STORE_VIEW_SHOWN_CLASS)
}
