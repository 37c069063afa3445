/** F12: the engine's own handling never runs; inside the desktop shell it opens the developer tools. */
import { hasNativeBridge, invoke } from '@/platform/bridge'
import { describeError } from '@/utils/log'

export function handleDevtoolsKey(event: KeyboardEvent): void {
  if (event.key !== 'F12') return
  event.preventDefault()
  if (!hasNativeBridge()) return
  Promise.resolve()
    .then(() => invoke('open_devtools'))
    .catch((error: unknown) => {
      console.warn('[App] Failed to open devtools.', describeError(error))
    })
}
