// Page-side API: windows.
import { internals, invoke } from './core'
import { PhysicalPosition, PhysicalSize } from './dpi'
import { listen as listenApp, type EventCallback, type UnlistenFn } from './event'

export class Window {
  constructor(public readonly label: string) {}

  /** Listens for an application event while this window lives. */
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listenApp<T>(event, handler)
  }

  title(): Promise<string> {
    return invoke<string>('plugin:window|title', { label: this.label })
  }

  scaleFactor(): Promise<number> {
    return invoke<number>('plugin:window|scale_factor', { label: this.label })
  }

  async innerSize(): Promise<PhysicalSize> {
    const s = await invoke<{ width: number; height: number }>('plugin:window|inner_size', { label: this.label })
    return new PhysicalSize(s.width, s.height)
  }

  async outerSize(): Promise<PhysicalSize> {
    const s = await invoke<{ width: number; height: number }>('plugin:window|outer_size', { label: this.label })
    return new PhysicalSize(s.width, s.height)
  }

  async innerPosition(): Promise<PhysicalPosition> {
    const p = await invoke<{ x: number; y: number }>('plugin:window|inner_position', { label: this.label })
    return new PhysicalPosition(p.x, p.y)
  }

  isMaximized(): Promise<boolean> {
    return invoke<boolean>('plugin:window|is_maximized', { label: this.label })
  }

  toggleMaximize(): Promise<void> {
    return invoke<void>('plugin:window|internal_toggle_maximize', { label: this.label })
  }
}

export function getCurrentWindow(): Window {
  return new Window(internals().metadata.currentWindow.label)
}

export async function getAllWindows(): Promise<Window[]> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows')
  return labels.map((label) => new Window(label))
}
