/** The service's `create_time_text` of a moment (UTC milliseconds): China Standard Time, whole seconds. */
export function serviceTimeText(utcMs: number): string {
  const shifted = new Date(utcMs + 8 * 60 * 60 * 1000)
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${shifted.getUTCFullYear()}-${pad(shifted.getUTCMonth() + 1)}-${pad(shifted.getUTCDate())} ${pad(shifted.getUTCHours())}:${pad(shifted.getUTCMinutes())}:${pad(shifted.getUTCSeconds())}`
}
