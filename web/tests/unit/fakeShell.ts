/**
 * A fake desktop shell for component tests: stands in for '@/platform/bridge' with web views that
 * record every request, a window whose event subscriptions can be fed from the test, and a
 * command log. Use it with
 *   vi.mock('@/platform/bridge', async () => (await import('./fakeShell')).fakeBridge)
 * and call `resetFakeShell()` before each test.
 */
import { vi } from 'vitest'
import { LogicalPosition, LogicalSize } from '@page-api/dpi'

type Handler = (payload: unknown) => void
type EventHandler = (event: { event: string; id: number; payload: unknown }) => void

export interface CreateOptions {
  url: string
  x: number
  y: number
  width: number
  height: number
  focus?: boolean
  userAgent?: string
  incognito?: boolean
}

export class FakeWebview {
  readonly label: string
  readonly windowLabel: string
  readonly options: CreateOptions | undefined
  outcome: 'created' | 'error' | null = null
  private handlers: Record<'created' | 'error', Handler[]> = { created: [], error: [] }

  constructor(window: { label: string }, label: string, options?: CreateOptions) {
    this.label = label
    this.windowLabel = window.label
    this.options = options
    if (options) {
      shell.created.push(this)
      if (shell.autoCreate) queueMicrotask(() => this.settle('created', null))
    }
  }

  /** Reports the creation outcome as the page API does: once, to every waiting handler. */
  settle(kind: 'created' | 'error', payload: unknown): void {
    if (this.outcome) return
    this.outcome = kind
    if (kind === 'created') shell.existing.push(this)
    for (const handler of this.handlers[kind]) handler(payload)
    this.handlers = { created: [], error: [] }
  }

  once(kind: 'created' | 'error', handler: Handler): void {
    if (this.outcome) {
      if (this.outcome === kind) handler(null)
      return
    }
    this.handlers[kind].push(handler)
  }

  private request(operation: string, value?: unknown): Promise<void> {
    shell.requests.push({ label: this.label, operation, value })
    const failure = shell.failures[operation]
    if (failure) return Promise.reject(new Error(failure))
    if (operation === 'close') shell.existing = shell.existing.filter((view) => view !== this)
    return Promise.resolve()
  }

  close = () => this.request('close')
  hide = () => this.request('hide')
  show = () => this.request('show')
  setAutoResize = (value: boolean) => this.request('setAutoResize', value)
  setPosition = (position: LogicalPosition) => this.request('setPosition', { x: position.x, y: position.y })
  setSize = (size: LogicalSize) => this.request('setSize', { width: size.width, height: size.height })
}

export interface WebviewRequest {
  label: string
  operation: string
  value?: unknown
}

interface ShellState {
  inShell: boolean
  /** Whether a new view reports "created" on its own right away. */
  autoCreate: boolean
  /** Every view the page asked to create, in order. */
  created: FakeWebview[]
  /** Views that exist on the native side (created and not closed); what listing returns. */
  existing: Array<{ label: string } & Partial<FakeWebview>>
  requests: WebviewRequest[]
  /** Operation name → error text of a request that fails. */
  failures: Record<string, string>
  listeners: Map<string, Set<EventHandler>>
  commands: Array<{ cmd: string; args?: Record<string, unknown> }>
  listFailure: string | null
}

export const shell: ShellState = {
  inShell: true,
  autoCreate: true,
  created: [],
  existing: [],
  requests: [],
  failures: {},
  listeners: new Map(),
  commands: [],
  listFailure: null,
}

export function resetFakeShell(): void {
  shell.inShell = true
  shell.autoCreate = true
  shell.created = []
  shell.existing = []
  shell.requests = []
  shell.failures = {}
  shell.listeners = new Map()
  shell.commands = []
  shell.listFailure = null
  vi.mocked(fakeBridge.loadWebviewApi).mockClear()
  vi.mocked(fakeBridge.loadWindowApi).mockClear()
}

let eventId = 0

/** Delivers an application event to every current subscriber. */
export function emitShellEvent(event: string, payload: unknown): void {
  for (const handler of [...(shell.listeners.get(event) ?? [])]) {
    eventId += 1
    handler({ event, id: eventId, payload })
  }
}

export function listenerCount(event: string): number {
  return shell.listeners.get(event)?.size ?? 0
}

/** The requests made to one view, as "operation" or "operation value" texts. */
export function requestsOf(label: string): string[] {
  return shell.requests
    .filter((request) => request.label === label)
    .map((request) => (request.value === undefined ? request.operation : `${request.operation} ${JSON.stringify(request.value)}`))
}

export function patchRequests(): string[] {
  return shell.commands.filter((call) => call.cmd === 'vl_webview_install_navigation_patch').map((call) => String(call.args?.label))
}

const fakeWindow = {
  label: 'main',
  listen: async (event: string, handler: EventHandler) => {
    const set = shell.listeners.get(event) ?? new Set<EventHandler>()
    shell.listeners.set(event, set)
    set.add(handler)
    return () => {
      set.delete(handler)
    }
  },
}

const webviewApi = {
  Webview: FakeWebview,
  LogicalPosition,
  LogicalSize,
  getAllWebviews: async () => {
    if (shell.listFailure) throw new Error(shell.listFailure)
    return [...shell.existing]
  },
}

export const fakeBridge = {
  isDesktopShell: () => shell.inShell,
  hasNativeBridge: () => shell.inShell,
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    shell.commands.push({ cmd, args })
    const failure = shell.failures[cmd]
    if (failure) throw new Error(failure)
    return null
  },
  listenEvent: fakeWindow.listen,
  loadWebviewApi: vi.fn(async () => webviewApi),
  loadWindowApi: vi.fn(async () => ({ getCurrentWindow: () => fakeWindow })),
  loadDpiApi: async () => ({ LogicalPosition, LogicalSize }),
}

/**
 * Layout stand-in for happy-dom: the embed's surface gets the given rectangle, elements of the UI
 * kit's modal layers a visible box, everything else none.
 */
export const geometry = { surface: { left: 340, top: 260, width: 900, height: 520 } }

export function stubGeometry(): void {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    let box = { left: 0, top: 0, width: 0, height: 0 }
    if (this.classList.contains('vl-official-embed__surface')) box = geometry.surface
    else if (/\bvan-/.test(this.className)) box = { left: 100, top: 100, width: 300, height: 200 }
    return { ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box } as DOMRect
  })
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
    return (this.isConnected ? [this.getBoundingClientRect()] : []) as unknown as DOMRectList
  })
}
