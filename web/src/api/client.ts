/**
 * The api client: one axios instance bound to the API origin with the service's envelope and the
 * front end's single error policy (missing token → one sign-in request, unknown user → tokens
 * cleared, anything else → one failure notice). The client raises notices (`clientEvents.ts`);
 * the desktop layout turns them into toasts, dialogs and navigation. Each request carries the
 * member generation it was sent under; a reply that lands after a change of member is dropped
 * without a notice (`MemberChangedError`).
 */
import axios, { AxiosHeaders, type AxiosError, type AxiosInstance, type AxiosRequestConfig, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import { raiseClientNotice } from './clientEvents'
import { API_ORIGIN } from './config'
import { currentMemberGeneration, isMemberChanged, MemberChangedError } from './memberGeneration'
import { REPLY_TOO_LARGE_TEXT, limitReplySize, stoppedForSize } from './replyLimit'
import { clearStoredTokens, readStoredToken } from './storage'

export const REQUEST_TIMEOUT_MS = 60_000
const DEFAULT_FAILURE_TEXT = '请求失败'
/** The member's text for every failure of the transport itself (no answer, a time-out, an HTTP error). */
export const NETWORK_FAILURE_TEXT = '网络请求异常'

/** Rejection of a failed reply. A missing-token rejection carries an empty message. */
export class ApiError extends Error {
  readonly code: unknown
  readonly responseData: unknown
  readonly isMissingToken: boolean
  /** The HTTP status the reply came with (undefined when not known). */
  readonly status: number | undefined

  constructor(message: string, options: { code?: unknown; responseData?: unknown; isMissingToken?: boolean; status?: number } = {}) {
    super(message)
    this.name = 'ApiError'
    this.code = options.code
    this.responseData = options.responseData
    this.isMissingToken = options.isMissingToken === true
    this.status = options.status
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

function missingTokenError(status?: number): ApiError {
  raiseClientNotice({ kind: 'sign-in-required' })
  return new ApiError('', { isMissingToken: true, status })
}

/** The rejection a failed reply body amounts to, without any notice. */
function replyError(body: unknown, fallback: string, status?: number): ApiError {
  if (isMissingTokenReply(body)) return new ApiError('', { isMissingToken: true, status })
  const code = isRecord(body) ? body.code : undefined
  return new ApiError(envelopeMessage(body) || fallback, { code, responseData: body, isMissingToken: false, status })
}

/**
 * Turns a failed reply body into the rejection, with its notices (sign-in request, identity
 * cleared, failure). `status` is the HTTP status the body came with, when known.
 */
export function rejectReply(body: unknown, fallback: string, status?: number): Promise<never> {
  if (isMissingTokenReply(body)) return Promise.reject(missingTokenError(status))
  const error = replyError(body, fallback, status)
  raiseClientNotice({ kind: 'failure', message: error.message })
  if (isUnknownUserReply(body)) {
    clearStoredTokens()
    raiseClientNotice({ kind: 'identity-cleared' })
  }
  return Promise.reject(error)
}

/** A 2xx or 4xx status: the service itself answered (a 5xx may come from anything in between). */
function isServiceAnswerStatus(status: number | undefined): boolean {
  return status !== undefined && ((status >= 200 && status < 300) || (status >= 400 && status < 500))
}

/**
 * Whether a failure is the service's own answer saying no, as against a request whose outcome is
 * not known. Only a reply in the service's envelope with a failure code and a 2xx or 4xx status
 * says no (a missing token included). Any 5xx, with or without the envelope, a time-out, a cut
 * connection, a reply cut off for its size, or a reply that is not the envelope leaves it unknown:
 * the service may have done what was asked.
 */
export function isServiceRefusal(error: unknown): boolean {
  // An answer that landed after a change of member says what it says all the same.
  if (isMemberChanged(error)) return isServiceRefusal(error.failure)
  if (!(error instanceof ApiError) || !isServiceAnswerStatus(error.status)) return false
  if (error.isMissingToken) return true
  const body = error.responseData
  return isRecord(body) && body.code !== undefined && body.code !== null && !isSuccessCode(body.code)
}

const MEMBER_GENERATION = Symbol('memberGeneration')
type StampedConfig = { [MEMBER_GENERATION]?: number }

function stampMember<T extends object>(config: T): T {
  ;(config as StampedConfig)[MEMBER_GENERATION] = currentMemberGeneration()
  return config
}

/** True when the request of this config went out for a member no longer signed in. */
function sentForAnotherMember(config: unknown): boolean {
  if (typeof config !== 'object' || config === null) return false
  const stamp = (config as StampedConfig)[MEMBER_GENERATION]
  return stamp !== undefined && stamp !== currentMemberGeneration()
}

/** Handles every 2xx answer: the envelope's `data` on success, `rejectReply` otherwise. */
export function unwrapReply(response: AxiosResponse): unknown {
  const body: unknown = response.data
  const succeeded = isRecord(body) && isSuccessCode(body.code)
  if (sentForAnotherMember(response.config)) {
    // Dropped without a notice; the answer's own outcome travels with the rejection.
    return Promise.reject(new MemberChangedError(succeeded ? { succeeded } : { failure: replyError(body, DEFAULT_FAILURE_TEXT, response.status) }))
  }
  if (succeeded) return body.data
  return rejectReply(body, DEFAULT_FAILURE_TEXT, response.status)
}

function hasBody(data: unknown): boolean {
  return data !== undefined && data !== null && data !== ''
}

function isTimeout(error: Partial<AxiosError>): boolean {
  return error.code === 'ECONNABORTED' || error.code === 'ETIMEDOUT' || /timeout/i.test(String(error.message ?? ''))
}

/**
 * The member's text for a failure of the transport itself (no answer, a time-out, an answer
 * outside 2xx without an envelope). The transport's own English text goes to the console only.
 */
export function transportFailureText(error: unknown, unit = '[ApiClient]'): string {
  const axiosError = (typeof error === 'object' && error !== null ? error : {}) as Partial<AxiosError>
  const status = axiosError.response?.status
  const detail = typeof axiosError.message === 'string' && axiosError.message ? axiosError.message : String(error)
  const kind = isTimeout(axiosError) ? 'Request timed out:' : 'Request failed:'
  console.warn(`${unit} ${kind}`, status === undefined ? detail : `${detail} (HTTP ${status})`)
  return NETWORK_FAILURE_TEXT
}

/** The rejection `handleTransportError` gives, without any notice or console line. */
function quietTransportFailure(error: unknown): Error {
  if (stoppedForSize(error)) return new Error(REPLY_TOO_LARGE_TEXT)
  const response = (error as Partial<AxiosError> | null | undefined)?.response
  if (response?.status === 401) return new ApiError('', { isMissingToken: true, status: 401 })
  if (response && hasBody(response.data)) return replyError(response.data, NETWORK_FAILURE_TEXT, response.status)
  return new Error(NETWORK_FAILURE_TEXT)
}

/** Handles every answer outside 2xx and every transport failure. */
export function handleTransportError(error: unknown): Promise<never> {
  if (error instanceof ApiError || error instanceof MemberChangedError) return Promise.reject(error)
  const axiosError = error as Partial<AxiosError> | null | undefined
  if (sentForAnotherMember(axiosError?.config)) return Promise.reject(new MemberChangedError({ failure: quietTransportFailure(error) }))
  if (stoppedForSize(error)) return Promise.reject(new Error(REPLY_TOO_LARGE_TEXT))
  const response = axiosError?.response
  if (response?.status === 401) return Promise.reject(missingTokenError(401))
  const text = transportFailureText(error)
  if (response && hasBody(response.data)) return rejectReply(response.data, text, response.status)
  return Promise.reject(new Error(text))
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

// No User-Agent header: engines refuse to set it, and the web view already sends the configured one.
function attachHeaders(config: InternalAxiosRequestConfig): InternalAxiosRequestConfig {
  setHeader(config, 'X-Requested-With', 'XMLHttpRequest')
  // The token and the member generation are read together: the reply belongs to that member.
  const token = readStoredToken()
  if (token) setHeader(config, 'Authorization', token)
  return stampMember(config)
}

function installPolicy(client: AxiosInstance): AxiosInstance {
  client.interceptors.request.use(attachHeaders)
  client.interceptors.request.use((config) => limitReplySize(config))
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
)

export type ApiRequestOptions = Pick<AxiosRequestConfig, 'params' | 'headers' | 'timeout' | 'signal'>

/** GET on the API origin; resolves with the envelope's `data`. */
export function apiGet<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  return apiClient.get(path, options) as unknown as Promise<T>
}

/** POST a JSON body (or none) on the API origin; resolves with the envelope's `data`. */
export function apiPost<T = unknown>(path: string, body?: unknown, options: ApiRequestOptions = {}): Promise<T> {
  return apiClient.post(path, body, options) as unknown as Promise<T>
}

/** Builds a client with the same policy but a different base and transport (the in-page mock). */
export function createPolicyClient(config: AxiosRequestConfig): AxiosInstance {
  return installPolicy(axios.create(config))
}
