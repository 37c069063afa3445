import { describe, expect, it } from 'vitest'
import { ApiError } from '@/api/client'
import { memberText } from '@/utils/memberText'

describe('the text a member sees for a failure', () => {
  it.each([
    { what: 'a service message', error: new ApiError('余额不足'), shown: '余额不足' },
    { what: 'a text of our own', error: new Error('文件大小不能超过5.0MB'), shown: '文件大小不能超过5.0MB' },
    { what: 'a fetch that never reached the service', error: new TypeError('Failed to fetch'), shown: '上传失败' },
    { what: 'a refused clipboard or player', error: new DOMException('The request is not allowed', 'NotAllowedError'), shown: '上传失败' },
    { what: 'a malformed socket address', error: new SyntaxError("The URL 'x' is invalid."), shown: '上传失败' },
    { what: 'an error without a message', error: new Error(''), shown: '上传失败' },
    { what: 'something that is no error', error: 'boom', shown: '上传失败' },
  ])('$what', ({ error, shown }) => {
    expect(memberText(error, '上传失败')).toBe(shown)
  })
})
