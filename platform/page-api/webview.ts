// Page-side API: child web views of a window.
import { internals, invoke } from './core'
import { LogicalPosition, LogicalSize } from './dpi'
import type { Window } from './window'

export interface WebviewOptions {
  url: string
  x: number
  y: number
  width: number
  height: number
  focus?: boolean
  userAgent?: string
  incognito?: boolean
}

type CreationHandler = (payload: unknown) => void

/**
 * A child web view. Constructing one with options asks the native side to
 * create it; the outcome arrives once as a "created" or an "error" event.
 */
export class Webview {
  readonly label: string
  readonly windowLabel: string
  private handlers: { created: CreationHandler[]; error: CreationHandler[] } = { created: [], error: [] }
  private outcome: { kind: 'created' | 'error'; payload: unknown } | null = null

  constructor(window: Window | { label: string }, label: string, options?: WebviewOptions) {
    this.label = label
    this.windowLabel = window.label
    if (options) {
      invoke('plugin:webview|create_webview', {
        windowLabel: window.label,
        options: {
          label,
          url: options.url,
          x: options.x,
          y: options.y,
          width: options.width,
          height: options.height,
          focus: options.focus ?? true,
          ...(options.userAgent !== undefined ? { userAgent: options.userAgent } : {}),
          ...(options.incognito !== undefined ? { incognito: options.incognito } : {}),
        },
      }).then(
        () => this.settle('created', null),
        (error) => this.settle('error', error),
      )
    }
  }

  private settle(kind: 'created' | 'error', payload: unknown) {
    if (this.outcome) return
    this.outcome = { kind, payload }
    for (const handler of this.handlers[kind]) handler(payload)
    this.handlers = { created: [], error: [] }
  }

  /** Registers a one-shot handler for the creation outcome. */
  once(kind: 'created' | 'error', handler: CreationHandler): void {
    if (this.outcome) {
      if (this.outcome.kind === kind) handler(this.outcome.payload)
      return
    }
    this.handlers[kind].push(handler)
  }

  close(): Promise<void> {
    return invoke('plugin:webview|webview_close', { label: this.label })
  }
  hide(): Promise<void> {
    return invoke('plugin:webview|webview_hide', { label: this.label })
  }
  show(): Promise<void> {
    return invoke('plugin:webview|webview_show', { label: this.label })
  }
  setFocus(): Promise<void> {
    return invoke('plugin:webview|set_webview_focus', { label: this.label })
  }
  setAutoResize(value: boolean): Promise<void> {
    return invoke('plugin:webview|set_webview_auto_resize', { label: this.label, value })
  }
  setPosition(position: LogicalPosition): Promise<void> {
    return invoke('plugin:webview|set_webview_position', { label: this.label, value: { x: position.x, y: position.y } })
  }
  setSize(size: LogicalSize): Promise<void> {
    return invoke('plugin:webview|set_webview_size', { label: this.label, value: { width: size.width, height: size.height } })
  }
  async position(): Promise<LogicalPosition> {
    const p = await invoke<{ x: number; y: number }>('plugin:webview|webview_position', { label: this.label })
    return new LogicalPosition(p.x, p.y)
  }
  async size(): Promise<LogicalSize> {
    const s = await invoke<{ width: number; height: number }>('plugin:webview|webview_size', { label: this.label })
    return new LogicalSize(s.width, s.height)
  }
  toggleDevtools(): Promise<void> {
    return invoke('plugin:webview|internal_toggle_devtools', { label: this.label })
  }
}

export async function getAllWebviews(): Promise<Webview[]> {
  const list = await invoke<Array<{ label: string; windowLabel: string }>>('plugin:webview|get_all_webviews')
  return list.map((w) => new Webview({ label: w.windowLabel }, w.label))
}

export function getCurrentWebview(): Webview {
  const meta = internals().metadata.currentWebview
  return new Webview({ label: meta.windowLabel }, meta.label)
}

export { LogicalPosition, LogicalSize }
