import type { FakeReply } from './helpers'

export interface FailedLoad {
  name: string
  reply: FakeReply
  /** The exact text the member is shown for the failure. */
  text: string
}

/**
 * The ways the API client fails a load, each with the one text it gives on every view: the
 * service's own message, our fallback for a reply that is no envelope, and the transport's text
 * for an answer without a body or no answer in time.
 */
export const FAILED_LOADS: readonly FailedLoad[] = [
  { name: 'HTTP 500 with the service message', reply: { status: 500, data: { code: 500, msg: '服务器开小差了' } }, text: '服务器开小差了' },
  { name: 'HTTP 500 without a body', reply: { status: 500, data: '' }, text: '网络请求异常' },
  { name: 'a refusal in the envelope', reply: { data: { code: 1, msg: '失败' } }, text: '失败' },
  { name: 'an HTML page', reply: { data: '<!doctype html><html><body>502 Bad Gateway</body></html>' }, text: '请求失败' },
  { name: 'a malformed body', reply: { data: '{"code":0,"data":{"list":[' }, text: '请求失败' },
  { name: 'a time-out', reply: { networkError: 'timeout of 60000ms exceeded' }, text: '网络请求异常' },
]

/**
 * Every way a view's load fails: the client's failures above and a success that carries no
 * record, which the view's reader names with its own text (`readerText`).
 */
export function failedLoads(readerText: string): readonly FailedLoad[] {
  return [...FAILED_LOADS, { name: 'a success without a record', reply: { data: { code: 0, msg: 'success', data: 'oops' } }, text: readerText }]
}
