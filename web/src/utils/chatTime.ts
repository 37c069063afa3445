/** Display time of chat messages. */

function pad(value: number): string {
  return String(value).padStart(2, '0')
}

/**
 * Seconds since the epoch (0, missing or not a number = now) as "YYYY/MM/DD HH:mm:ss" on a 24-hour
 * clock in local time, the zh-CN numeric form.
 */
export function formatChatTime(seconds?: unknown, now: () => number = Date.now): string {
  const value = typeof seconds === 'number' ? seconds : typeof seconds === 'string' && seconds.trim() !== '' ? Number(seconds) : 0
  const millis = Number.isFinite(value) && value !== 0 ? value * 1000 : now()
  const date = new Date(millis)
  if (Number.isNaN(date.getTime())) return formatChatTime(0, now)
  return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
}
