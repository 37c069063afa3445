/**
 * Watches what can move an element on screen: its own size, the window's size and scrolling, and
 * changes of the page's structure, classes and inline styles (a layer opening or closing).
 * `start` and `stop` may be called any number of times.
 */
export function useLayoutObservers(onChange: () => void) {
  let resizeObserver: ResizeObserver | null = null
  let bodyObserver: MutationObserver | null = null
  let windowListening = false

  function start(element: Element): void {
    if (!resizeObserver && typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(onChange)
      resizeObserver.observe(element)
    }
    if (!windowListening) {
      window.addEventListener('resize', onChange)
      window.addEventListener('scroll', onChange, true)
      windowListening = true
    }
    if (!bodyObserver && document.body) {
      bodyObserver = new MutationObserver(onChange)
      bodyObserver.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style'] })
    }
  }

  function stop(): void {
    resizeObserver?.disconnect()
    resizeObserver = null
    bodyObserver?.disconnect()
    bodyObserver = null
    if (windowListening) {
      window.removeEventListener('resize', onChange)
      window.removeEventListener('scroll', onChange, true)
      windowListening = false
    }
  }

  return { start, stop }
}
