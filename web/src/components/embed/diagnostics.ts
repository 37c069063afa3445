/** Console diagnostics of the embedded page host: failure texts and the shell's debug records. */
import { isRecord } from '@/utils/records'

function isFilledText(value: unknown): value is string {
  return typeof value === 'string' && value !== ''
}

/**
 * A readable text for a failure value: its `payload` member when it carries one, then an
 * exception's message, a text as is, an object's `message` or `error`, the object as indented
 * JSON, or its generic type text; anything else converted to text.
 */
export function describeFailure(failure: unknown): string {
  const value = isRecord(failure) && 'payload' in failure ? failure.payload : failure
  if (value === undefined || value === null) return ''
  if (value instanceof Error) return value.message
  if (typeof value === 'string') return value
  if (typeof value === 'object') {
    const record = value as Record<string, unknown>
    if (isFilledText(record.message)) return record.message
    if (isFilledText(record.error)) return record.error
    try {
      const json = JSON.stringify(value, null, 2)
      if (typeof json === 'string') return json
    } catch {
      // cyclic or otherwise unserialisable: fall through to the type text
    }
    return Object.prototype.toString.call(value)
  }
  return String(value)
}

/**
 * Logs one `vl-webview-debug` record for the host whose current label is `label`. Records for
 * another label are skipped; records without a label (the open-in-app-tab command) are kept.
 */
export function logDebugRecord(payload: unknown, label: string): void {
  if (!isRecord(payload)) {
    console.log('[VlOfficialEmbed][debug] empty payload')
    return
  }
  const recordLabel = payload.label
  if (isFilledText(recordLabel) && recordLabel !== label) return

  const stage = isFilledText(payload.stage) ? payload.stage : 'unknown'
  const message = typeof payload.message === 'string' ? payload.message : ''
  const record = {
    stage,
    label: isFilledText(recordLabel) ? recordLabel : label,
    url: typeof payload.url === 'string' ? payload.url : '',
    message,
  }
  const line = `[VlOfficialEmbed][debug:${stage}] ${message}`
  if (stage.includes('failed') || stage.includes('rejected')) console.warn(line, record)
  else console.log(line, record)
}

/** Logs a failed creation of the native view as one collapsed group: the failure and where it happened. */
export function logCreationFailure(title: string, failure: unknown, context: Record<string, unknown>): void {
  console.groupCollapsed(`[VlOfficialEmbed] ${title}`)
  console.error('failure:', describeFailure(failure))
  console.error('raw failure:', failure)
  console.error('payload:', isRecord(failure) ? failure.payload : undefined)
  console.error('context:', context)
  console.groupEnd()
}
