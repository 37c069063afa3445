import { beforeEach, describe, expect, it, vi } from 'vitest'
import { API_ORIGIN } from '@/api/config'
import {
  clearSessionTokens,
  findRememberedLogin,
  findUserField,
  isValidCaptchaCode,
  isValidPassword,
  isValidPhone,
  latestRememberedLogin,
  NICKNAME_FIELDS,
  normalizePhone,
  readFirstStoredText,
  readRememberedLogins,
  readStoredProfile,
  rememberLogin,
  resolveMediaUrl,
  saveBinding,
  saveProfileRecord,
  uploadLimits,
} from '@/services/identity'
import { DIGEST_ITERATIONS, hashSafeCode, parseSafeCodeDigest, verifySafeCode } from '@/services/passwordDigest'

const ISO_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

function store(values: Record<string, unknown>) {
  for (const [key, value] of Object.entries(values)) {
    localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value))
  }
}

beforeEach(() => localStorage.clear())

describe('phone, password and captcha rules', () => {
  it.each([
    ['13800138000', '13800138000', true],
    [' 138 0013 8000 ', '13800138000', true],
    ['+86 138-0013-8000', '13800138000', true],
    ['8613800138000', '13800138000', true],
    ['86 138 0013 8000', '13800138000', true],
    ['138-0013-800', '138-0013-800', false],
    ['12800138000', '12800138000', false],
    ['23800138000', '23800138000', false],
    ['138001380001', '138001380001', false],
    [13800138000, '', false],
    [null, '', false],
  ])('normalizePhone(%j) = %j, valid %s', (value, normalized, valid) => {
    expect(normalizePhone(value)).toBe(normalized)
    expect(isValidPhone(value)).toBe(valid)
  })

  it.each([
    ['abc123', true],
    ['  abc123  ', true],
    ['a'.repeat(32), true],
    ['abc12', false],
    ['a'.repeat(33), false],
    ['abc_123', false],
    ['密码abc123', false],
    [123456, false],
  ])('password %j valid: %s', (value, valid) => {
    expect(isValidPassword(value)).toBe(valid)
  })

  it.each([
    ['ab12', true],
    [' AB12cd ', true],
    ['abc', false],
    ['abcdefg', false],
    ['ab-1', false],
    [1234, false],
  ])('captcha %j valid: %s', (value, valid) => {
    expect(isValidCaptchaCode(value)).toBe(valid)
  })
})

describe('findUserField', () => {
  const nest = (levels: number, leaf: Record<string, unknown>) => {
    let value: Record<string, unknown> = leaf
    for (let i = 0; i < levels; i += 1) value = { inner: value }
    return value
  }

  it.each([
    ['a direct field, trimmed', { nickname: ' 小维 ' }, '小维'],
    ['list order wins over member order', { name: 'B', nickName: 'A' }, 'A'],
    ['numbers never match', { nickname: 12, name: 'N' }, 'N'],
    ['blank texts are skipped', { nickname: '  ', userName: 'U' }, 'U'],
    ['direct fields before nested ones', { inner: { nickname: 'deep' }, name: 'top' }, 'top'],
    ['three levels below the object', nest(3, { nickname: 'L3' }), 'L3'],
    ['four levels below the object', nest(4, { nickname: 'L4' }), ''],
    ['inside an array', { list: [{ x: 1 }, { nickname: 'in-array' }] }, 'in-array'],
    ['not an object', 'nickname', ''],
    ['null', null, ''],
  ])('%s', (_name, value, expected) => {
    expect(findUserField(value, NICKNAME_FIELDS)).toBe(expected)
  })
})

describe('readStoredProfile', () => {
  const user = { phone: '13800138000', nickname: '服务昵称', avatar: '/a.png', memberId: 'M1', invite_code: 'INV' }

  it.each([
    ['token and a user with a valid phone', { token: 't', user }, { source: 'auth', isBound: true, phone: '13800138000' }],
    ['user object found under an older key first', { token: 't', userInfo: { mobile: '+86 139 0000 0000' }, user }, { source: 'auth', phone: '13900000000' }],
    ['phone stored as a number falls to the binding', { token: 't', user: { phone: 13800138000 }, 'vl-system-overview-binding': { phone: '13700000000', safeCode: 'd' } }, { source: 'binding', phone: '13700000000', safeCode: 'd' }],
    ['binding without a token', { 'vl-system-overview-binding': { phone: '13700000000' } }, { source: 'none', isBound: false, phone: '' }],
    ['token only', { token: 't' }, { source: 'none', isBound: false }],
    ['blank token', { token: '   ', user }, { source: 'none' }],
    ['token under a compatible key', { Authorization: 'x', user }, { source: 'auth' }],
    ['malformed user JSON falls to the next key', { token: 't', profile: '{bad', user }, { source: 'auth', nickname: '服务昵称' }],
  ])('%s', (_name, values, expected) => {
    store(values)
    expect(readStoredProfile()).toMatchObject(expected)
  })

  it('under "auth" the binding supplies only the local password', () => {
    store({ token: 't', user, 'vl-system-overview-binding': { phone: '13700000000', safeCode: ' digest ' } })
    expect(readStoredProfile()).toEqual({
      source: 'auth',
      isBound: true,
      phone: '13800138000',
      safeCode: 'digest',
      userId: 'M1',
      inviteCode: 'INV',
      nickname: '服务昵称',
      avatar: '/a.png',
    })
  })

  it('the local profile record wins over the user object, an empty value falls back', () => {
    store({ token: 't', user, 'vl-system-overview-profile': { nickname: ' 本地 ', avatar: '', phone: '13800138000' } })
    expect(readStoredProfile()).toMatchObject({ nickname: '本地', avatar: '/a.png' })
  })

  it.each([
    ['another member', { phone: '13900139000' }, { token: 't', user }],
    ['nobody (a record without a phone)', {}, { token: 't', user }],
    ['a member bound by phone only, when it is another phone', { phone: '13800138000' }, { token: 't', 'vl-system-overview-binding': { phone: '13700000000' } }],
  ])('a saved profile of %s is not shown', (_name, owner, values) => {
    store({ ...values, 'vl-system-overview-profile': { nickname: '别人的', avatar: '/other.png', ...owner } })
    const profile = readStoredProfile()
    expect(profile.nickname).not.toBe('别人的')
    expect(profile.avatar).not.toBe('/other.png')
  })

  it('after sign-out the source is "none" but user id and invite code remain', () => {
    store({ token: 't', user, 'vl-system-overview-profile': { nickname: '本地', avatar: 'x' } })
    clearSessionTokens()
    expect(readStoredProfile()).toEqual({
      source: 'none',
      isBound: false,
      phone: '',
      safeCode: '',
      userId: 'M1',
      inviteCode: 'INV',
      nickname: '',
      avatar: '',
    })
    expect(localStorage.getItem('user')).not.toBeNull()
    expect(localStorage.getItem('vl-system-overview-profile')).not.toBeNull()
  })

  it('reads empty when local storage refuses access', () => {
    store({ token: 't', user })
    const spy = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    try {
      expect(readStoredProfile().source).toBe('none')
      expect(readFirstStoredText(['token'])).toBe('')
      expect(() => rememberLogin({ phone: '13800138000' })).not.toThrow()
    } finally {
      spy.mockRestore()
    }
  })
})

describe('local password digest', () => {
  // Runs the real iteration count three times, which takes a few seconds on a slow machine.
  it('stores a salted PBKDF2 digest that verifies, never the password', { timeout: 60_000 }, async () => {
    await expect(saveBinding({ phone: '+86 138 0013 8000', safeCode: ' abc123 ' })).resolves.toBe(true)
    const text = localStorage.getItem('vl-system-overview-binding') ?? ''
    const record = JSON.parse(text)
    expect(Object.keys(record)).toEqual(['phone', 'safeCode', 'updatedAt'])
    expect(record.phone).toBe('13800138000')
    expect(record.updatedAt).toMatch(ISO_MS)
    expect(text).not.toContain('abc123')
    const parsed = parseSafeCodeDigest(record.safeCode)
    expect(parsed?.salt).toHaveLength(16)
    expect(parsed?.iterations).toBe(DIGEST_ITERATIONS)
    expect(DIGEST_ITERATIONS).toBeGreaterThanOrEqual(100_000)
    await expect(verifySafeCode('abc123', record.safeCode)).resolves.toBe(true)
    await expect(verifySafeCode('abc124', record.safeCode)).resolves.toBe(false)
  })

  it('two writes of the same password use different salts', async () => {
    const first = await hashSafeCode('abc123', 1000)
    const second = await hashSafeCode('abc123', 1000)
    expect(first).not.toBe(second)
    expect(first.split('$')[2]).not.toBe(second.split('$')[2])
    await expect(verifySafeCode('abc123', second)).resolves.toBe(true)
  })

  it.each(['', 'plain-text', 'pbkdf2-sha256$x$AAAA$AAAA', 'pbkdf2-sha256$1000$!!$AAAA', 'md5$1$AA$BB'])(
    'a stored value %j that is no digest never verifies',
    async (stored) => {
      await expect(verifySafeCode('abc123', stored)).resolves.toBe(false)
    },
  )

  it.each([
    ['an invalid phone', { phone: '12345', safeCode: 'abc123' }],
    ['a password breaking the rule', { phone: '13800138000', safeCode: 'ab_12' }],
  ])('skips the write for %s', async (_name, input) => {
    await expect(saveBinding(input)).resolves.toBe(false)
    expect(localStorage.getItem('vl-system-overview-binding')).toBeNull()
  })
})

describe('profile record', () => {
  it('is written on every save, empty values included, for the member signed in', () => {
    localStorage.setItem('token', 't')
    localStorage.setItem('user', JSON.stringify({ phone: '13800138000' }))
    expect(saveProfileRecord({ nickname: ' 新昵称 ', avatar: '' })).toBe(true)
    const [record] = JSON.parse(localStorage.getItem('vl-system-overview-profile') ?? '[]')
    expect(Object.keys(record)).toEqual(['nickname', 'avatar', 'updatedAt', 'phone'])
    expect(record).toMatchObject({ nickname: '新昵称', avatar: '', phone: '13800138000' })
    expect(record.updatedAt).toMatch(ISO_MS)
  })

  it('saves nothing signed out', () => {
    expect(saveProfileRecord({ nickname: '无主', avatar: '' })).toBe(false)
    expect(localStorage.getItem('vl-system-overview-profile')).toBeNull()
  })
})

describe('remembered logins', () => {
  it('keeps the newest first, one entry per phone, without a password', () => {
    rememberLogin({ phone: '13800000001', inviteCode: ' I1 ', code: ' ab12 ', rememberPassword: 1 })
    rememberLogin({ phone: '13800000002', rememberPassword: false })
    rememberLogin({ phone: '+86 138 0000 0001', code: 'cd34', rememberPassword: true })
    const list = readRememberedLogins()
    expect(list.map((entry) => entry.phone)).toEqual(['13800000001', '13800000002'])
    expect(Object.keys(list[0])).toEqual(['phone', 'inviteCode', 'code', 'rememberPassword', 'updatedAt'])
    expect(list[0]).toMatchObject({ inviteCode: '', code: 'cd34', rememberPassword: true })
    expect(list[0].updatedAt).toMatch(ISO_MS)
    expect(latestRememberedLogin()?.phone).toBe('13800000001')
    expect(findRememberedLogin('138 0000 0002')?.phone).toBe('13800000002')
    expect(findRememberedLogin('13900000000')).toBeNull()
    expect(findRememberedLogin('')).toBeNull()
  })

  it('the twenty-first phone pushes the oldest out', () => {
    for (let i = 0; i <= 20; i += 1) rememberLogin({ phone: `1380000${String(i).padStart(4, '0')}` })
    const phones = readRememberedLogins().map((entry) => entry.phone)
    expect(phones).toHaveLength(20)
    expect(phones[0]).toBe('13800000020')
    expect(phones).not.toContain('13800000000')
  })

  it('an invalid phone is not remembered', () => {
    rememberLogin({ phone: '12345' })
    expect(localStorage.getItem('vl-system-overview-accounts')).toBeNull()
  })

  it.each([
    ['not JSON', '[{', []],
    ['not an array', '{"phone":"13800000001"}', []],
    ['elements that are not objects are dropped', '[1,"x",null,[],{"phone":"13800000001"}]', [{ phone: '13800000001' }]],
  ])('reading %s', (_name, text, expected) => {
    localStorage.setItem('vl-system-overview-accounts', text)
    expect(readRememberedLogins()).toEqual(expected)
  })

  it('a malformed list is replaced whole at the next write', () => {
    localStorage.setItem('vl-system-overview-accounts', 'garbage')
    rememberLogin({ phone: '13800000001' })
    expect(readRememberedLogins()).toHaveLength(1)
  })
})

describe('resolveMediaUrl and upload limits', () => {
  it.each([
    ['', ''],
    [null, ''],
    ['http://x.test/a.png', 'http://x.test/a.png'],
    ['https://x.test/a.png', 'https://x.test/a.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['/assets/avatar-1.jpg', '/assets/avatar-1.jpg'],
    ['assets/a.jpg', 'assets/a.jpg'],
    ['@/assets/a.jpg', '@/assets/a.jpg'],
    ['/src/assets/a.jpg', '/src/assets/a.jpg'],
    ['src/assets/a.jpg', 'src/assets/a.jpg'],
    ['/uploads/a.png', `${API_ORIGIN}/uploads/a.png`],
    ['uploads/a.png', `${API_ORIGIN}/uploads/a.png`],
  ])('%j → %j', (path, expected) => {
    expect(resolveMediaUrl(path)).toBe(expected)
  })

  it('limits uploads to 5 MB on the API origin', () => {
    expect(uploadLimits).toEqual({ baseUrl: API_ORIGIN, maxFileSize: 5_242_880 })
  })
})
