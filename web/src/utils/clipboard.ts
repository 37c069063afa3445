/** Writes a value to the clipboard as text; the page's clipboard interface first, the copy command otherwise. */
export async function copyText(value: unknown): Promise<void> {
  const text = value === undefined || value === null ? '' : String(value)
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined
  if (clipboard && typeof clipboard.writeText === 'function') {
    await clipboard.writeText(text)
    return
  }
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  Object.assign(area.style, { position: 'fixed', top: '-9999px', left: '0', opacity: '0' })
  document.body.appendChild(area)
  try {
    area.select()
    document.execCommand('copy')
  } catch {
    // this path reports no failure
  } finally {
    area.remove()
  }
}
