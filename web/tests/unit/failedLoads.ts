import type { FakeReply } from './helpers'

/** Chinese text only: the member never sees the transport's English detail. */
export const MEMBER_TEXT = /^[^A-Za-z]+$/

export interface FailedLoad {
  name: string
  reply: FakeReply
  /** The text of the failure (the service's own message, else our fallback or transport text). */
  text: string | RegExp
}

/** The ways a load fails: a server error, a page that is no reply, a broken reply, no reply in time. */
export const FAILED_LOADS: readonly FailedLoad[] = [
  { name: 'HTTP 500 with the service message', reply: { status: 500, data: { code: 500, msg: '服务器开小差了' } }, text: '服务器开小差了' },
  { name: 'an HTML page', reply: { data: '<!doctype html><html><body>502 Bad Gateway</body></html>' }, text: '请求失败' },
  { name: 'a malformed body', reply: { data: '{"code":0,"data":{"list":[' }, text: '请求失败' },
  { name: 'a success without a record', reply: { data: { code: 0, msg: 'success', data: 'oops' } }, text: MEMBER_TEXT },
  { name: 'a time-out', reply: { networkError: 'timeout of 60000ms exceeded' }, text: MEMBER_TEXT },
]
