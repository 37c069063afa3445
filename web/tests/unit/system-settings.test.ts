import { beforeEach, describe, expect, it, vi } from 'vitest'
import { apiGet } from '@/api/client'
import {
  DEFAULT_SYSTEM_SETTINGS,
  fetchSystemInfo,
  fetchWithdrawSettings,
  readSystemSettings,
  resetSystemSettingsStore,
  useSystemSettings,
  withSettingDefaults,
} from '@/services/systemSettings'

vi.mock('@/api/client', () => ({ apiGet: vi.fn() }))
const get = vi.mocked(apiGet)

beforeEach(() => {
  get.mockReset()
  resetSystemSettingsStore()
})

describe('system info', () => {
  it.each([
    [{ system_name: ' 维洛 ', system_intro: '介绍' }, { systemName: '维洛', systemIntro: '介绍' }],
    [null, { systemName: '', systemIntro: '' }],
    [[1, 2], { systemName: '', systemIntro: '' }],
    [{ system_name: 7, system_intro: { x: 1 } }, { systemName: '7', systemIntro: '' }],
  ])('reads %j', async (reply, expected) => {
    get.mockResolvedValue(reply)
    await expect(fetchSystemInfo()).resolves.toEqual(expected)
    expect(get).toHaveBeenCalledWith('/api/system/info')
  })
})

describe('settings record', () => {
  const stored = (reply: unknown) => withSettingDefaults(readSystemSettings(reply))

  it.each([
    ['nothing at all', null, {}],
    ['an array instead of an object', [{ invite_code: 'X' }], {}],
    ['sections that are arrays', { grouped: [], all: 'x' }, {}],
    ['top-level invite code and share link', { invite_code: 'INV', share_link: 'https://s.test/a' }, { inviteCode: 'INV', shareLink: 'https://s.test/a' }],
    ['an empty invite code', { invite_code: '' }, { inviteCode: '' }],
    ['minimum from the earnings section first', { grouped: { earnings: { withdraw_min_amount: '50' } }, all: { withdraw_min_amount: { value: '70' } } }, { withdrawMinAmount: '50' }],
    ['minimum from the flat table', { all: { withdraw_min_amount: { value: '70' } } }, { withdrawMinAmount: '70' }],
    ['minimum as the number 0 falls back', { grouped: { earnings: { withdraw_min_amount: 0 } } }, { withdrawMinAmount: '100' }],
    ['minimum as the text "0" stays', { grouped: { earnings: { withdraw_min_amount: '0' } } }, { withdrawMinAmount: '0' }],
    ['minimum as a number stays a number', { grouped: { earnings: { withdraw_min_amount: 30 } } }, { withdrawMinAmount: 30 }],
    ['grouped notice flag 0 wins over a top-level 1', { grouped: { system: { system_notice_enabled: 0 } }, system_notice_enabled: 1 }, { systemNoticeEnabled: 0 }],
    ['top-level notice flag as text', { system_notice_enabled: '1' }, { systemNoticeEnabled: '1' }],
    ['empty grouped title falls through to top level', { grouped: { system: { system_notice_title: '' } }, system_notice_title: '公告' }, { systemNoticeTitle: '公告' }],
    ['notice content', { grouped: { system: { system_notice_content: '内容' } } }, { systemNoticeContent: '内容' }],
    ['subtitle from the flat table', { all: { service_center_subtitle: { value: '在线' } } }, { serviceCenterSubtitle: '在线' }],
    ['flat entries that are not objects', { all: { service_center_subtitle: '在线', withdraw_min_amount: 5 } }, {}],
    ['text settings sent as false take their defaults', { invite_code: false, share_link: false, grouped: { system: { system_notice_content: false, service_center_subtitle: false } } }, {}],
    ['a grouped title sent as false falls through to the top level', { grouped: { system: { system_notice_title: false } }, system_notice_title: '公告' }, { systemNoticeTitle: '公告' }],
  ])('%s', (_name, reply, expected) => {
    expect(stored(reply)).toEqual({ ...DEFAULT_SYSTEM_SETTINGS, ...expected })
  })
})

describe('settings store', () => {
  it('two callers at start send one request; the second gets the defaults at once and sees the update later', async () => {
    let answer: (value: unknown) => void = () => {}
    get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const first = useSystemSettings()
    const second = useSystemSettings()
    expect(first.systemSettings).toBe(second.systemSettings)

    const firstLoad = first.loadSystemSettings()
    expect(first.isLoading.value).toBe(true)
    const secondResult = await second.loadSystemSettings()
    expect(secondResult.shareLink).toBe('')

    answer({ share_link: 'https://s.test' })
    await firstLoad
    expect(get).toHaveBeenCalledTimes(1)
    expect(second.systemSettings.shareLink).toBe('https://s.test')
    expect(first.hasLoaded.value).toBe(true)
    expect(first.isLoading.value).toBe(false)

    await first.loadSystemSettings()
    expect(get).toHaveBeenCalledTimes(1)
  })

  it('a failed first load keeps the defaults, logs, and the next call asks again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    get.mockRejectedValueOnce(new Error('down')).mockResolvedValueOnce({ invite_code: 'LATER' })
    const { loadSystemSettings, systemSettings, hasLoaded } = useSystemSettings()

    await expect(loadSystemSettings()).resolves.toEqual(DEFAULT_SYSTEM_SETTINGS)
    expect(hasLoaded.value).toBe(false)
    expect(warn.mock.calls[0].join(' ')).toContain('Failed to load system settings:')

    await loadSystemSettings()
    expect(get).toHaveBeenCalledTimes(2)
    expect(systemSettings.inviteCode).toBe('LATER')
    warn.mockRestore()
  })
})

describe('withdraw settings', () => {
  it.each([
    ['defaults', {}, { feeRate: 0.006, withdrawRequirement: '' }],
    ['grouped earnings section', { grouped: { earnings: { withdraw_fee_rate: '0.01', withdraw_requirement: ' 满100可提 ' } } }, { feeRate: 0.01, withdrawRequirement: '满100可提' }],
    ['top-level earnings section', { earnings: { withdraw_fee_rate: 0.02 } }, { feeRate: 0.02, withdrawRequirement: '' }],
    ['flat table, then top level', { all: { withdraw_fee_rate: { value: '0.03' } }, withdraw_requirement: '实名' }, { feeRate: 0.03, withdrawRequirement: '实名' }],
    ['top-level fee rate', { fee_rate: 0 }, { feeRate: 0, withdrawRequirement: '' }],
    ['a rate that is no number', { fee_rate: 'abc' }, { feeRate: 0.006, withdrawRequirement: '' }],
    ['a requirement given as a number', { withdraw_requirement: 100 }, { feeRate: 0.006, withdrawRequirement: '100' }],
    ['null reply', null, { feeRate: 0.006, withdrawRequirement: '' }],
  ])('%s', async (_name, reply, expected) => {
    get.mockResolvedValue(reply)
    await expect(fetchWithdrawSettings()).resolves.toEqual(expected)
  })

  it('asks again on every call', async () => {
    get.mockResolvedValue({})
    await fetchWithdrawSettings()
    await fetchWithdrawSettings()
    expect(get).toHaveBeenCalledTimes(2)
  })
})
