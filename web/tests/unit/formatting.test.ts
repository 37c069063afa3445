import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { copyText } from '@/utils/clipboard'
import { formatCount, formatMoney, maskPhone } from '@/utils/format'
import { INSTANT_TOAST_ID, instantToastPlacement, showInstantToast } from '@/utils/instantToast'
import { desktopMenuItems } from '@/components/shared/menuItems'

describe('formatMoney', () => {
  // A missing value counts as 0; a value the service sent that is no number is no amount: "--".
  it.each([
    ['a number', 12.5, undefined, '￥12.50'],
    ['missing (undefined)', undefined, undefined, '￥0.00'],
    ['missing (null)', null, undefined, '￥0.00'],
    ['no decimals', 3, 0, '￥3'],
    ['a tie going up', 0.125, undefined, '￥0.13'],
    ['1.005 stored just below', 1.005, undefined, '￥1.00'],
    ['2.675 stored just below', 2.675, undefined, '￥2.67'],
    ['0.5 with no decimals', 0.5, 0, '￥1'],
    ['no thousands separator', 1234567.891, undefined, '￥1234567.89'],
    ['its own minus', -12.345, undefined, '￥-12.35'],
    ['a numeric text', '88.8', undefined, '￥88.80'],
    ['a numeric text with spaces', ' 0 ', undefined, '￥0.00'],
    ['the text "--"', '--', undefined, '--'],
    ['a blank text', '  ', undefined, '--'],
    ['a word', 'abc', undefined, '--'],
    ['NaN', Number.NaN, undefined, '--'],
    ['Infinity', Number.POSITIVE_INFINITY, undefined, '--'],
    ['a boolean', true, undefined, '--'],
    ['an object', { amount: 1 }, undefined, '--'],
    ['three decimals', 1.5, 3, '￥1.500'],
  ])('%s: formatMoney(%j, %j) = %s', (_name, value, digits, expected) => {
    expect(formatMoney(value, digits)).toBe(expected)
  })
})

describe('formatCount', () => {
  it.each([
    [2, '2'],
    [0, '0'],
    [undefined, '--'],
    [Number.NaN, '--'],
  ])('formatCount(%j) = %s', (value, expected) => {
    expect(formatCount(value)).toBe(expected)
  })
})

describe('maskPhone', () => {
  it.each([
    ['13800138000', undefined, '138****8000'],
    ['+86 138 0013 8000', undefined, '138****8000'],
    ['138-0013-8000', undefined, '138****8000'],
    ['8613800138000', undefined, '138****8000'],
    ['138****2248', undefined, '138****2248'],
    [' 138****2248 ', undefined, '138****2248'],
    ['12345', undefined, '未登录'],
    ['010-12345678', undefined, '未登录'],
    ['12800138000', undefined, '未登录'],
    ['', undefined, '未登录'],
    [13800138000, undefined, '未登录'],
    [null, undefined, '未登录'],
    ['abc', '--', '--'],
    ['ACC-001', 'ACC-001', 'ACC-001'],
  ])('maskPhone(%j, %j) = %s', (value, fallback, expected) => {
    expect(maskPhone(value, fallback)).toBe(expected)
  })
})

describe('desktopMenuItems', () => {
  it('lists the seven rail entries in order, fresh every call', () => {
    const items = desktopMenuItems()
    expect(items.map((item) => [item.key, item.label])).toEqual([
      ['home', '首页'],
      ['live', '推流状态'],
      ['earnings', '收益统计'],
      ['earnings-withdraw', '收益提现'],
      ['service', '在线客服'],
      ['stream-account', '推流账号'],
      ['profile', '个人中心'],
    ])
    items[0].label = 'x'
    expect(desktopMenuItems()[0].label).toBe('首页')
  })
})

describe('instant toast', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it.each([
    ['no target: centred', null, 1280, { left: '50%', top: '50%', transform: 'translate(-50%, -50%)' }],
    ['above the target centre', { left: 100, top: 300, width: 80 }, 1280, { left: '140px', top: '288px', transform: 'translate(-50%, -100%)' }],
    ['kept 24 px from the left edge', { left: 0, top: 300, width: 10 }, 1280, { left: '24px', top: '288px', transform: 'translate(-50%, -100%)' }],
    ['kept 24 px from the right edge', { left: 1270, top: 300, width: 20 }, 1280, { left: '1256px', top: '288px', transform: 'translate(-50%, -100%)' }],
    ['never above 16 px from the top', { left: 100, top: 10, width: 20 }, 1280, { left: '110px', top: '16px', transform: 'translate(-50%, -100%)' }],
    ['a window narrower than the margins', { left: 5, top: 100, width: 10 }, 30, { left: '24px', top: '88px', transform: 'translate(-50%, -100%)' }],
  ])('%s', (_name, box, width, expected) => {
    expect(instantToastPlacement(box, width)).toEqual(expected)
  })

  it('shows one toast at a time; a second press restarts it', () => {
    const button = document.createElement('button')
    document.body.appendChild(button)
    button.getBoundingClientRect = () => ({ left: 100, top: 200, width: 40, height: 20, right: 140, bottom: 220, x: 100, y: 200, toJSON: () => ({}) })

    showInstantToast('分享链接已复制到剪贴板', { target: button })
    vi.advanceTimersByTime(1000)
    const second = showInstantToast('分享链接已复制到剪贴板', { target: button })
    expect(document.querySelectorAll(`#${INSTANT_TOAST_ID}`)).toHaveLength(1)
    expect(second.getAttribute('role')).toBe('status')
    expect(second.textContent).toBe('分享链接已复制到剪贴板')
    expect(second.style.left).toBe('120px')
    expect(second.style.top).toBe('188px')
    expect(second.style.pointerEvents).toBe('none')

    vi.advanceTimersByTime(1000)
    expect(document.getElementById(INSTANT_TOAST_ID)).not.toBeNull()
    vi.advanceTimersByTime(600)
    expect(document.getElementById(INSTANT_TOAST_ID)).toBeNull()
  })

  it.each([
    ['a number as duration', 500, 500],
    ['an options object', { duration: 300 }, 300],
    ['the default', undefined, 1600],
  ])('takes %s', (_name, options, duration) => {
    showInstantToast('<b>plain</b>', options as never)
    const toast = document.getElementById(INSTANT_TOAST_ID)
    expect(toast?.innerHTML).toBe('&lt;b&gt;plain&lt;/b&gt;')
    expect(toast?.style.left).toBe('50%')
    vi.advanceTimersByTime(duration - 1)
    expect(document.getElementById(INSTANT_TOAST_ID)).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(document.getElementById(INSTANT_TOAST_ID)).toBeNull()
  })

  it('a target that cannot report its box gives the centred toast', () => {
    const target = { getBoundingClientRect: () => { throw new Error('detached') } } as unknown as Element
    expect(showInstantToast('x', { target }).style.top).toBe('50%')
  })
})

describe('copyText', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['a text', 'abc', 'abc'],
    ['a number', 42, '42'],
    ['nothing', undefined, ''],
  ])('writes %s through the clipboard interface', async (_name, value, expected) => {
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    await copyText(value)
    expect(writeText).toHaveBeenCalledWith(expected)
  })

  it('passes on a clipboard failure', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } })
    await expect(copyText('x')).rejects.toThrow('denied')
  })

  it('falls back to the copy command without a clipboard interface, reporting no failure', async () => {
    vi.stubGlobal('navigator', {})
    const exec = vi.fn(() => {
      const area = document.querySelector('textarea')
      expect(area?.value).toBe('fallback')
      expect(area?.readOnly).toBe(true)
      throw new Error('not allowed')
    })
    document.execCommand = exec as never
    await expect(copyText('fallback')).resolves.toBeUndefined()
    expect(exec).toHaveBeenCalledWith('copy')
    expect(document.querySelector('textarea')).toBeNull()
  })
})
