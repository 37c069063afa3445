/**
 * Clearing a field from its clear icon with a mouse. The kit's field clears only on touch, so the
 * fields area of each popup listens (capture phase, pointer-down and click) and clears the field
 * named by the nearest `data-clear-key` around the pressed icon.
 */
export type FieldClearActions = Readonly<Record<string, () => void>>

export const FIELD_CLEAR_ICON_SELECTOR = '.van-field__clear'

export function handleFieldClear(event: Event, actions: FieldClearActions): boolean {
  const target = event.target
  if (!(target instanceof Element)) return false
  const icon = target.closest(FIELD_CLEAR_ICON_SELECTOR)
  if (!icon) return false
  const key = icon.closest('[data-clear-key]')?.getAttribute('data-clear-key') ?? ''
  const clear = Object.prototype.hasOwnProperty.call(actions, key) ? actions[key] : undefined
  if (!clear) return false
  event.preventDefault()
  event.stopPropagation()
  clear()
  return true
}
