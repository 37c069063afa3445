/**
 * The mock client: same policy as the api client, but its transport answers in the page.
 * It serves one request, the dashboard frame, after a short pause; nothing else goes through it.
 */
import { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import defaultAvatar from '@/assets/avatar.jpg'
import { createPolicyClient } from './client'
import { STORE_DESKTOP_HOME_URL } from './config'
import { API_ENDPOINTS } from './endpoints'

export const MOCK_BASE_PATH = '/mock-api'
export const MOCK_TIMEOUT_MS = 10_000
export const MOCK_DELAY_MS = 220

/** Sample member of the built-in frame; it stands in where a view falls back to the frame's user. */
export interface DemoUser {
  avatar: string
  nickname: string
  phone: string
  memberId: string
  onlineStatus: string
  id?: unknown
  [field: string]: unknown
}

export interface DashboardFrame {
  embedTitle: string
  embedUrl: string
  desktopEmbedUrl: string
  user: DemoUser
  [field: string]: unknown
}

export const DEFAULT_AVATAR_URL: string = defaultAvatar

const DASHBOARD_FRAME: DashboardFrame = {
  embedTitle: '维洛官方页面',
  embedUrl: STORE_DESKTOP_HOME_URL,
  desktopEmbedUrl: STORE_DESKTOP_HOME_URL,
  user: {
    avatar: DEFAULT_AVATAR_URL,
    nickname: '维享优选官',
    phone: '138****2248',
    memberId: '778401',
    onlineStatus: '在线中',
  },
}

/** A fresh deep copy of the built-in frame. */
export function createDashboardFrame(): DashboardFrame {
  return JSON.parse(JSON.stringify(DASHBOARD_FRAME)) as DashboardFrame
}

function pathOf(config: InternalAxiosRequestConfig): string {
  const url = config.url ?? ''
  return url.startsWith(MOCK_BASE_PATH) ? url.slice(MOCK_BASE_PATH.length) : url
}

export const mockAdapter: AxiosAdapter = (config) =>
  new Promise<AxiosResponse>((resolve, reject) => {
    setTimeout(() => {
      const method = (config.method ?? 'get').toLowerCase()
      if (method === 'get' && pathOf(config) === API_ENDPOINTS.homeDashboard) {
        resolve({
          data: { code: 0, message: 'success', data: createDashboardFrame() },
          status: 200,
          statusText: 'OK',
          headers: new AxiosHeaders(),
          config,
          request: null,
        })
        return
      }
      const response: AxiosResponse = { data: '', status: 404, statusText: 'Not Found', headers: new AxiosHeaders(), config, request: null }
      reject(new AxiosError('Request failed with status code 404', AxiosError.ERR_BAD_REQUEST, config, null, response))
    }, MOCK_DELAY_MS)
  })

export const mockClient = createPolicyClient(
  {
    baseURL: MOCK_BASE_PATH,
    timeout: MOCK_TIMEOUT_MS,
    adapter: mockAdapter,
  },
)

/** The dashboard frame from the mock client. */
export function fetchDashboardFrame(): Promise<DashboardFrame> {
  return mockClient.get(API_ENDPOINTS.homeDashboard) as unknown as Promise<DashboardFrame>
}
