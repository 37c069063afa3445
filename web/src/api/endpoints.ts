/**
 * Every endpoint the front end calls, by key. All paths are relative to the API origin except
 * `homeDashboard`, which the in-page mock client answers.
 */
export const API_ENDPOINTS = {
  homeDashboard: '/home/dashboard',
  liveList: '/api/live/list',
  earningsRecords: '/api/earnings/list',
  earningsOverview: '/api/earnings/overview',
  walletWithdraw: '/api/wallet/withdraw',
  streamAccounts: '/api/streaming/myAccounts',
  streamActivate: '/api/streaming/activate',
  streamBatchEnable: '/api/streaming/batchEnable',
  streamBatchDisable: '/api/streaming/batchDisable',
  streamBatchModify: '/api/streaming/batchModify',
  authCaptchaImage: '/api/auth/captchaImage',
  authLogin: '/api/auth/login',
  authRegister: '/api/auth/register',
  homeOverview: '/api/home/overview',
  uploadImage: '/api/upload/image',
  walletOverview: '/api/wallet/overview',
  walletWithdrawList: '/api/wallet/withdrawList',
  chatHistory: '/api/chat/history',
  chatWsConfig: '/api/chat/wsConfig',
  chatSend: '/api/chat/send',
  chatUploadImage: '/api/chat/uploadImage',
  systemInfo: '/api/system/info',
  systemSettings: '/api/system/settings',
  agentSubordinates: '/api/agent/subordinates',
  agentInfo: '/api/agent/info',
} as const

export type ApiEndpointKey = keyof typeof API_ENDPOINTS
