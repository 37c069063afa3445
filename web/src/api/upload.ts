/**
 * Multipart picture upload with the page's own fetch (not the api client): one form field "file",
 * the raw token as "Authorization" when there is one, and the boundary left to the page.
 */
import { API_ORIGIN, MAX_UPLOAD_SIZE } from './config'
import { readBoundedText } from './replyLimit'
import { readStoredToken } from './storage'

export { MAX_UPLOAD_SIZE }

export interface UploadOptions {
  /** Token for "Authorization"; the stored token when not given. */
  token?: string
}

export function uploadUrl(path: string): string {
  if (/^https?:\/\//i.test(path)) return path
  return API_ORIGIN + (path.startsWith('/') ? path : `/${path}`)
}

/** Uploads one picture and resolves with the whole parsed reply body. */
export async function uploadMultipart(path: string, file: Blob, options: UploadOptions = {}): Promise<Record<string, unknown>> {
  const form = new FormData()
  form.append('file', file)
  const token = options.token ?? readStoredToken()
  const headers: Record<string, string> = {}
  if (token) headers.Authorization = token
  const response = await fetch(uploadUrl(path), { method: 'POST', body: form, headers })
  const text = await readBoundedText(response)
  let body: unknown = {}
  if (text.trim() !== '') {
    try {
      body = JSON.parse(text)
    } catch {
      throw new Error('图片上传接口返回异常，请稍后重试')
    }
  }
  const record = body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : {}
  if (record.code === 0 || record.code === 200) return record
  const message = typeof record.message === 'string' && record.message.trim() !== '' ? record.message : '上传失败'
  throw new Error(message)
}
