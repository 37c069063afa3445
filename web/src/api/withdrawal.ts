/**
 * The withdrawal request and the picture upload of the withdrawal page.
 */
import { apiPost, REQUEST_TIMEOUT_MS } from './client'
import { MAX_UPLOAD_SIZE } from './config'
import { API_ENDPOINTS } from './endpoints'
import { uploadMultipart } from './upload'
import { isRecord, toText } from '@/utils/records'

export type WithdrawalMethod = '' | 'alipay' | 'wechat'

/** What a withdrawal request carries; an absent value goes as an empty text. */
export interface WithdrawalRequest {
  amount?: string
  method?: string
  realName?: string
  contact?: string
  receiptImages?: readonly string[]
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** The JSON body of a withdrawal request, keys in the order the service expects. */
export function withdrawalRequestBody(request: WithdrawalRequest): Record<string, string> {
  return {
    amount: textOf(request.amount),
    pay_type: textOf(request.method),
    real_name: textOf(request.realName),
    pay_account: textOf(request.contact),
    pay_qrcode: textOf(request.receiptImages?.[0]),
  }
}

/**
 * How long a withdrawal request waits for its reply: the API client's time-out, unless an
 * end-to-end build of the application set a shorter one for its tests.
 */
export const WITHDRAWAL_TIMEOUT_MS = __VL_TEST_WITHDRAW_TIMEOUT_MS__ > 0 ? __VL_TEST_WITHDRAW_TIMEOUT_MS__ : REQUEST_TIMEOUT_MS

/** Asks the service to pay the amount out; only success or failure counts. */
export async function submitWithdrawal(request: WithdrawalRequest): Promise<void> {
  await apiPost(API_ENDPOINTS.walletWithdraw, withdrawalRequestBody(request), { timeout: WITHDRAWAL_TIMEOUT_MS })
}

const TOP_LEVEL_URL_KEYS = ['url', 'path', 'fileUrl', 'file_url', 'imageUrl', 'image_url', 'src', 'fullUrl', 'full_url'] as const
const NESTED_URL_KEYS = ['url', 'path', 'fileUrl', 'file_url', 'imageUrl', 'image_url'] as const

function firstUrlText(source: unknown): string {
  if (typeof source === 'string') return source.trim()
  if (!isRecord(source)) return ''
  for (const key of TOP_LEVEL_URL_KEYS) {
    const value = source[key]
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  const nested = source.data
  if (isRecord(nested)) {
    for (const key of NESTED_URL_KEYS) {
      const value = nested[key]
      if (typeof value === 'string' && value.trim() !== '') return value.trim()
    }
  }
  return ''
}

/**
 * The picture's address in an upload reply: searched first in the reply's `data` (a text `data`
 * is the address itself), then in the whole reply; empty when there is none.
 */
export function uploadedImageUrl(reply: unknown): string {
  const body = isRecord(reply) ? reply : {}
  return firstUrlText(body.data) || firstUrlText(body)
}

function isFile(value: unknown): value is File {
  return typeof File !== 'undefined' && value instanceof File
}

/** "文件大小不能超过5.0MB" for the 5 MB limit. */
export function fileTooLargeText(maxBytes: number): string {
  return `文件大小不能超过${(maxBytes / 1024 / 1024).toFixed(1)}MB`
}

/** Uploads one chosen picture and resolves with its address (possibly a path). */
export async function uploadImageFile(file: unknown): Promise<string> {
  if (!isFile(file)) throw new Error('请选择有效的图片文件')
  // The same limit as `uploadLimits.maxFileSize`; a file of exactly that size passes.
  if (file.size > MAX_UPLOAD_SIZE) throw new Error(fileTooLargeText(MAX_UPLOAD_SIZE))
  const reply = await uploadMultipart(API_ENDPOINTS.uploadImage, file)
  const url = uploadedImageUrl(reply)
  if (!url) throw new Error('上传成功，但未返回图片地址')
  return toText(url)
}
