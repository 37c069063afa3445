/**
 * The api client: one axios instance bound to the API origin with the service's envelope and the
 * front end's single error policy (missing token → one bind prompt, unknown user → tokens cleared,
 * anything else → one toast).
 */
import axios, { AxiosHeaders, type AxiosError, type AxiosInstance, type AxiosRequestConfig, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import { showConfirmDialog, showToast } from 'vant'
import { API_ORIGIN } from './config'
import { getAppRouter, requestBindDialog } from './routerHolder'
import { clearStoredTokens, readStoredToken } from './storage'

export const REQUEST_TIMEOUT_MS = 60_000
export const DESKTOP_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36'
const DEFAULT_FAILURE_TEXT = '请求失败'
const NETWORK_FAILURE_TEXT = '网络请求异常'

/** Rejection of a failed reply. A missing-token rejection carries an empty message. */
export class ApiError extends Error {
  readonly code: unknown
  readonly responseData: unknown
  readonly isMissingToken: boolean

  constructor(message: string, options: { code?: unknown; responseData?: unknown; isMissingToken?: boolean } = {}) {
    super(message)
    this.name = 'ApiError'
    this.code = options.code
    this.responseData = options.responseData
    this.isMissingToken = options.isMissingToken === true
  }
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Success codes: the numbers 0 and 200 and the texts "0" and "200", nothing else. */
export function isSuccessCode(code: unknown): boolean {
  return code === 0 || code === 200 || code === '0' || code === '200'
}

/** `msg` when it is a non-empty text, else `message` when it is, else empty. */
export function envelopeMessage(body: unknown): string {
  if (!isRecord(body)) return ''
  if (typeof body.msg === 'string' && body.msg !== '') return body.msg
  if (typeof body.message === 'string' && body.message !== '') return body.message
  return ''
}

function codeText(body: unknown): string {
  if (!isRecord(body)) return ''
  const code = body.code
  if (code === undefined || code === null) return ''
  return String(code)
}

export function isMissingTokenReply(body: unknown): boolean {
  return codeText(body) === '401' || envelopeMessage(body).includes('Token')
}

export function isUnknownUserReply(body: unknown): boolean {
  return isRecord(body) && body.code === 400 && envelopeMessage(body) === '用户不存在'
}

let bindPromptOpen = false

/** Asks the member to sign in; while the dialog is open further calls do nothing. */
export async function promptPhoneBinding(): Promise<void> {
  if (bindPromptOpen) return
  bindPromptOpen = true
  try {
    let confirmed = false
    try {
      await showConfirmDialog({
        title: '提示',
        message: '您未绑定手机号，是否绑定手机号？',
        confirmButtonText: '去绑定',
        cancelButtonText: '取消',
        closeOnClickOverlay: false,
      })
      confirmed = true
    } catch {
      confirmed = false
    }
    if (!confirmed) return
    const router = getAppRouter()
    if (!router) return
    if (router.currentRoute.value.name !== 'overview') {
      await router.push({ name: 'overview' })
    }
    requestBindDialog()
  } catch (error) {
    console.warn('[ApiClient] Bind prompt failed:', error)
  } finally {
    bindPromptOpen = false
  }
}

function missingTokenError(): ApiError {
  void promptPhoneBinding()
  return new ApiError('', { isMissingToken: true })
}

/** Turns a failed reply body into the rejection, with its side effects (prompt, token removal, toast). */
export function rejectReply(body: unknown, fallback: string): Promise<never> {
  if (isMissingTokenReply(body)) return Promise.reject(missingTokenError())
  if (isUnknownUserReply(body)) clearStoredTokens()
  const message = envelopeMessage(body) || fallback
  showToast({ message, type: 'text' })
  const code = isRecord(body) ? body.code : undefined
  return Promise.reject(new ApiError(message, { code, responseData: body, isMissingToken: false }))
}

/** Handles every 2xx answer: the envelope's `data` on success, `rejectReply` otherwise. */
export function unwrapReply(response: AxiosResponse): unknown {
  const body: unknown = response.data
  if (isRecord(body) && isSuccessCode(body.code)) return body.data
  return rejectReply(body, DEFAULT_FAILURE_TEXT)
}

function hasBody(data: unknown): boolean {
  return data !== undefined && data !== null && data !== ''
}

/** Handles every answer outside 2xx and every transport failure. */
export function handleTransportError(error: unknown): Promise<never> {
  if (error instanceof ApiError) return Promise.reject(error)
  const axiosError = error as Partial<AxiosError> | null | undefined
  const response = axiosError?.response
  const ownText = typeof axiosError?.message === 'string' ? axiosError.message : ''
  if (response?.status === 401) return Promise.reject(missingTokenError())
  if (response && hasBody(response.data)) return rejectReply(response.data, ownText || NETWORK_FAILURE_TEXT)
  return Promise.reject(new Error(ownText || NETWORK_FAILURE_TEXT))
}

/** Standard form encoding of query parameters; undefined and null values are left out. */
export function encodeParams(params: unknown): string {
  if (!isRecord(params)) return ''
  const search = new URLSearchParams()
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue
    search.append(key, String(value))
  }
  return search.toString()
}

function setHeader(config: InternalAxiosRequestConfig, name: string, value: string): void {
  if (!config.headers) config.headers = new AxiosHeaders()
  config.headers.set(name, value)
}

function attachHeaders(config: InternalAxiosRequestConfig, withUserAgent: boolean): InternalAxiosRequestConfig {
  setHeader(config, 'X-Requested-With', 'XMLHttpRequest')
  if (withUserAgent) setHeader(config, 'User-Agent', DESKTOP_USER_AGENT)
  const token = readStoredToken()
  if (token) setHeader(config, 'Authorization', token)
  return config
}

function installPolicy(client: AxiosInstance, withUserAgent: boolean): AxiosInstance {
  client.interceptors.request.use((config) => attachHeaders(config, withUserAgent))
  client.interceptors.response.use(unwrapReply as (response: AxiosResponse) => AxiosResponse, handleTransportError)
  return client
}

export const apiClient: AxiosInstance = installPolicy(
  axios.create({
    baseURL: API_ORIGIN,
    timeout: REQUEST_TIMEOUT_MS,
    headers: { 'Content-Type': 'application/json' },
    paramsSerializer: { serialize: encodeParams },
  }),
  true,
)

export interface ApiRequestOptions extends Pick<AxiosRequestConfig, 'params' | 'headers' | 'timeout' | 'signal'> {}

/** GET on the API origin; resolves with the envelope's `data`. */
export function apiGet<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  return apiClient.get(path, options) as unknown as Promise<T>
}

/** POST a JSON body (or none) on the API origin; resolves with the envelope's `data`. */
export function apiPost<T = unknown>(path: string, body?: unknown, options: ApiRequestOptions = {}): Promise<T> {
  return apiClient.post(path, body, options) as unknown as Promise<T>
}

/** Builds a client with the same policy but a different base and transport (the in-page mock). */
export function createPolicyClient(config: AxiosRequestConfig, withUserAgent: boolean): AxiosInstance {
  return installPolicy(axios.create(config), withUserAgent)
}
