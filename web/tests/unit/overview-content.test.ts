import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { showConfirmDialog, showFailToast, showToast } from 'vant'
import { apiClient } from '@/api/client'
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import { buildDisplayProfile, type DisplayProfile } from '@/layout/displayProfile'
import { copyText } from '@/utils/clipboard'
import { mapAgentInfo, mapSubordinate, mapSubordinatePage, teamEntryKeys } from '@/views/overview/agentTeam'
import OverviewContent from '@/views/overview/OverviewContent.vue'
import { notifyLoginChanged } from '@/services/pageEvents'
import { failedLoads } from './failedLoads'
import { headerOf, useTransport, type FakeReply } from './helpers'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showToast: vi.fn(),
  showFailToast: vi.fn(),
  showConfirmDialog: vi.fn(),
}))
vi.mock('@/utils/clipboard', () => ({ copyText: vi.fn(async () => {}) }))

const toast = vi.mocked(showToast)
const confirm = vi.mocked(showConfirmDialog)
const copy = vi.mocked(copyText)

const PHONE = '13800138000'
const AGENT = { agent_level: 2, agent_level_text: '', subordinate_count: 2, streaming_account_count: 5, balance: '9.99' }
const MEMBERS = [
  { id: 1, phone: '13900001111', nickname: '小红', agent_level: 1, agent_level_text: '初级代理', subordinate_earnings: 88.5, activate_count: 3 },
  { id: 2, phone: '', nickname: '', agent_level: 0, subordinate_earnings: null, activate_count: null },
]

type Reply = FakeReply | Promise<FakeReply>
let replies: { info: () => Reply; subordinates: () => Reply }
let transport: ReturnType<typeof useTransport>

const ok = (data: unknown): FakeReply => ({ data: { code: 0, data } })
const requests = (path: string) => transport.seen.filter((config) => config.url === path)

function profileFor(values: Partial<DisplayProfile> = {}): DisplayProfile {
  return { ...buildDisplayProfile({ source: 'none', isBound: false, phone: '', safeCode: '', userId: '', inviteCode: '', nickname: '', avatar: '' }, null), ...values }
}

function bound(values: Partial<DisplayProfile> = {}): DisplayProfile {
  return profileFor({ isBound: true, phone: PHONE, maskedPhone: '138****8000', nickname: '会员', ...values })
}

function signIn(user: Record<string, unknown> = { phone: PHONE, invite_code: 'INV1' }) {
  localStorage.setItem('token', 'tok')
  localStorage.setItem('user', JSON.stringify(user))
}

let wrapper: VueWrapper | null = null
async function mountView(profile: DisplayProfile) {
  wrapper = mount(OverviewContent, { props: { profile }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const text = (selector: string) => wrapper!.find(selector).text()
const buttonNamed = (name: string) => wrapper!.findAll('button').find((button) => button.text() === name)
const counters = () => [text('[data-counter="subordinates"]'), text('[data-counter="accounts"]')]
const members = () => wrapper!.findAll('.overview-page__member').map((entry) => entry.findAll('strong, span').map((part) => part.text()))

beforeEach(() => {
  localStorage.clear()
  vi.clearAllMocks()
  replies = { info: () => ok(AGENT), subordinates: () => ok({ list: MEMBERS, total: 2 }) }
  transport = useTransport(apiClient, (config) => (config.url === '/api/agent/info' ? replies.info() : replies.subordinates()))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('service records', () => {
  it('agent info: absent, zero and empty values take their defaults', () => {
    expect(mapAgentInfo(null)).toEqual({
      agentLevel: 0,
      agentLevelText: '',
      juniorCommissionEnabled: 0,
      inviteCode: '',
      subordinateCount: 0,
      streamingAccountCount: 0,
      teamTotalEarnings: '',
      totalCommission: '',
      pendingCommission: '',
      balance: '',
    })
    expect(mapAgentInfo({ agent_level: '2', subordinate_count: 3, invite_code: ' C ', balance: 1.5 })).toMatchObject({ agentLevel: 2, subordinateCount: 3, inviteCode: 'C', balance: '1.5' })
    // A count sent as no number stays no number (its counter shows "--").
    expect(mapAgentInfo({ subordinate_count: '--', streaming_account_count: '4' })).toMatchObject({ subordinateCount: Number.NaN, streamingAccountCount: 4 })
  })

  it.each([
    ['an empty entry', {}, { id: undefined, phone: '', nickname: '', agentLevel: 1, agentLevelText: '', createTime: 0, createTimeText: '', subordinateEarnings: 0, activateCount: 0 }],
    ['level 0 becomes 1', { id: 'a', agent_level: 0 }, { id: 'a', agentLevel: 1 }],
    ['figures as text', { agent_level: '2', subordinate_earnings: '12.5', activate_count: 'x' }, { agentLevel: 2, subordinateEarnings: 12.5, activateCount: 0 }],
  ])('subordinate: %s', (_name, entry, expected) => {
    expect(mapSubordinate(entry)).toMatchObject(expected)
  })

  it('a page without list, page or limit falls back to the request', () => {
    expect(mapSubordinatePage(null, 1, 20)).toEqual({ list: [], total: 0, page: 1, limit: 20 })
    expect(mapSubordinatePage({ list: [{ id: 9 }], total: 7, page: 3, limit: 5 }, 1, 20)).toMatchObject({ total: 7, page: 3, limit: 5 })
  })
})

describe('signed out', () => {
  it('requests nothing and shows the empty, signed-out card', async () => {
    await mountView(profileFor())
    expect(transport.seen).toHaveLength(0)
    // No figure the service sent: "--", never a count of 0.
    expect(counters()).toEqual(['--', '--'])
    expect(wrapper!.text()).toContain('暂无直属下级')
    expect(text('.overview-page__status')).toBe('未登录')
    expect(wrapper!.find('[data-row="invite"]').exists()).toBe(false)
    expect(wrapper!.find('[data-row="password"]').exists()).toBe(false)
    expect(wrapper!.find('[title="退出账号"]').exists()).toBe(false)
    expect(wrapper!.find('.overview-page__nickname').exists()).toBe(false)
    expect(buttonNamed('编辑头像与昵称')).toBeUndefined()
    expect(wrapper!.find('.overview-page__avatar').attributes('src')).toBe(DEFAULT_AVATAR_URL)

    await buttonNamed('未登录，点击绑定')!.trigger('click')
    expect(wrapper!.emitted('open-bind')).toHaveLength(1)
  })

  it('a bound profile without a stored token requests nothing either', async () => {
    await mountView(bound())
    expect(transport.seen).toHaveLength(0)
  })
})

describe('signed in', () => {
  it('loads page 1 of the team with the agent info and shows counters, badge and list', async () => {
    signIn()
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    await mountView(bound())
    expect(requests('/api/agent/info')).toHaveLength(1)
    expect(requests('/api/agent/subordinates').map((config) => config.params)).toEqual([{ page: 1, limit: 20 }])
    expect(counters()).toEqual(['2', '5'])
    expect(text('.overview-page__level')).toBe('高级代理')
    expect(wrapper!.find('.overview-page__level--senior').exists()).toBe(true)
    expect(members()).toEqual([
      ['小红', '13900001111', '初级代理', '收益：88.5 / 推流账号：3'],
      ['未命名下级', '暂无手机号', '等级 1', '收益：0 / 推流账号：0'],
    ])
    const loaded = info.mock.calls.find((call) => String(call[0]).includes('Agent info loaded:'))
    expect(loaded).toBeDefined()
    expect(JSON.stringify(loaded)).not.toContain('9.99')
    info.mockRestore()

    expect(text('.overview-page__nickname')).toBe('会员')
    expect(text('[data-row="phone"] button')).toBe('138****8000')
    expect(text('.overview-page__status')).toBe('')
  })

  it.each([
    [2, '', '高级代理', true],
    [1, '', '初级代理', false],
    [3, '', null, false],
    [3, '合伙人', '合伙人', false],
  ])('level %i with text %j shows the badge %j (senior look: %s)', async (agent_level, agent_level_text, badge, senior) => {
    signIn()
    replies.info = () => ok({ agent_level, agent_level_text })
    await mountView(bound())
    const element = wrapper!.find('.overview-page__level')
    expect(element.exists() ? element.text() : null).toBe(badge)
    expect(wrapper!.find('.overview-page__level--senior').exists()).toBe(senior)
  })

  it('entries with a repeated id or a shared phone all show, each once', async () => {
    signIn()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    replies.subordinates = () =>
      ok({
        list: [
          { id: 7, nickname: '甲' },
          { id: 7, nickname: '乙' },
          { phone: '13900001111', nickname: '丙' },
          { phone: '13900001111', nickname: '丁' },
          { nickname: '戊' },
        ],
      })
    await mountView(bound())
    expect(members().map((entry) => entry[0])).toEqual(['甲', '乙', '丙', '丁', '戊'])
    replies.subordinates = () => ok({ list: [{ phone: '13900001111', nickname: '丁' }, { id: 7, nickname: '乙' }, { id: 7, nickname: '甲' }] })
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(members().map((entry) => entry[0])).toEqual(['丁', '乙', '甲'])
    warn.mockRestore()
  })

  it('gives every team entry its own key, also for repeated ids and shared phones', () => {
    const list = [{ id: 7 }, { id: 7 }, { id: '7' }, { phone: '139' }, { phone: '139' }, {}, {}].map(mapSubordinate)
    const keys = teamEntryKeys(list)
    expect(new Set(keys).size).toBe(list.length)
    expect(keys[0]).toBe('id:7')
    expect(keys[3]).toBe('phone:139')
  })

  it('shows a loading indicator while the team loads, and the empty state for an empty team', async () => {
    signIn()
    let release: () => void = () => {}
    replies.subordinates = () => new Promise((resolve) => (release = () => resolve(ok({ list: [] }))))
    await mountView(bound())
    expect(wrapper!.text()).toContain('加载中...')
    release()
    await flushPromises()
    expect(wrapper!.text()).not.toContain('加载中...')
    expect(wrapper!.text()).toContain('暂无直属下级')
  })

  it.each([
    ...failedLoads('团队数据加载失败'),
    { name: 'an unknown user', reply: { data: { code: 400, msg: '用户不存在' } } as FakeReply, text: '用户不存在' },
  ])('a refresh that meets $name keeps the previous figures and list and ends in one failure toast', async ({ reply, text }) => {
    signIn()
    await mountView(bound())
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    replies.subordinates = () => reply
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(requests('/api/agent/info')).toHaveLength(2)
    expect(counters()).toEqual(['2', '5'])
    expect(members()).toHaveLength(2)
    expect(warn.mock.calls.some((call) => String(call[0]).includes('Failed to load agent team:'))).toBe(true)
    expect(toast).not.toHaveBeenCalledWith('刷新成功')
    expect(vi.mocked(showFailToast)).toHaveBeenCalledTimes(1)
    expect(vi.mocked(showFailToast)).toHaveBeenCalledWith(text)
    warn.mockRestore()
  })

  it.each(failedLoads('团队数据加载失败'))('a first load that meets $name shows "--" and the failure with 重新加载, never an empty team', async ({ reply }) => {
    signIn()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    replies.info = () => reply
    await mountView(bound())
    expect(counters()).toEqual(['--', '--'])
    expect(wrapper!.text()).not.toContain('暂无直属下级')
    expect(wrapper!.find('.overview-page__failed').text()).toContain('团队数据加载失败')
    expect(wrapper!.find('.overview-page__level').exists()).toBe(false)

    replies.info = () => ok(AGENT)
    await wrapper!.find('.overview-page__failed button').trigger('click')
    await flushPromises()
    expect(counters()).toEqual(['2', '5'])
    expect(members()).toHaveLength(2)
    warn.mockRestore()
  })

  it('a refresh with a missing token leaves the talking to the sign-in question', async () => {
    signIn()
    await mountView(bound())
    replies.info = () => ({ data: { code: 401, msg: '未登录' } })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(vi.mocked(showFailToast)).not.toHaveBeenCalled()
    expect(toast).not.toHaveBeenCalledWith('刷新成功')
    warn.mockRestore()
  })

  // The layout hands the new profile down only after the change of member was announced.
  it.each([
    { from: 'another signed-in member', start: () => (signIn(), bound()), before: ['2', '5'] },
    { from: 'signed out', start: () => profileFor(), before: ['--', '--'] },
  ])('a sign-in coming from $from drops the team at once and shows "--" until the new one arrives', async ({ start, before }) => {
    await mountView(start())
    expect(counters()).toEqual(before)

    let release: () => void = () => {}
    signIn()
    localStorage.setItem('token', 'tok-b')
    replies.info = () => ok({ subordinate_count: 1 })
    replies.subordinates = () => new Promise((resolve) => (release = () => resolve(ok({ list: [{ id: 9, nickname: '乙的下级' }] }))))
    notifyLoginChanged()
    await flushPromises()
    expect(members()).toEqual([])
    expect(counters()).toEqual(['--', '--'])
    await wrapper!.setProps({ profile: bound() })
    await flushPromises()
    expect(counters()).toEqual(['--', '--'])
    release()
    await flushPromises()
    expect(members().map((entry) => entry[0])).toEqual(['乙的下级'])
    expect(counters()).toEqual(['1', '0'])
    expect(requests('/api/agent/info').map((config) => headerOf(config, 'Authorization')).slice(-1)).toEqual(['tok-b'])
  })

  it('a refresh that loads says "刷新成功"', async () => {
    signIn()
    await mountView(bound())
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(requests('/api/agent/info')).toHaveLength(2)
    expect(toast).toHaveBeenCalledWith('刷新成功')
  })

  it('a slower earlier refresh never overwrites the team of a newer one', async () => {
    signIn()
    await mountView(bound())
    let releaseFirst: () => void = () => {}
    replies.info = () => new Promise((resolve) => (releaseFirst = () => resolve(ok({ subordinate_count: 7 }))))
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    replies.info = () => ok({ subordinate_count: 3 })
    await wrapper!.find('[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(counters()[0]).toBe('3')
    releaseFirst()
    await flushPromises()
    expect(counters()[0]).toBe('3')
  })

  it('copies the stored invite code from both buttons; a failure is only logged', async () => {
    signIn({ phone: PHONE, inviteCode: 'CAMEL' })
    await mountView(bound({ inviteCode: 'IGNORED' }))
    expect(text('[data-row="invite"] .overview-page__flat')).toBe('CAMEL')
    await buttonNamed('CAMEL')!.trigger('click')
    await buttonNamed('复制')!.trigger('click')
    await flushPromises()
    expect(copy.mock.calls).toEqual([['CAMEL'], ['CAMEL']])
    expect(toast.mock.calls).toEqual([['邀请码已复制'], ['邀请码已复制']])

    toast.mockClear()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    copy.mockRejectedValueOnce(new Error('denied'))
    await buttonNamed('复制')!.trigger('click')
    await flushPromises()
    expect(toast).not.toHaveBeenCalled()
    expect(warn.mock.calls.some((call) => String(call[0]).includes('Failed to copy invite code:'))).toBe(true)
    warn.mockRestore()
  })

  it.each([
    ['digest', '******'],
    ['', '待设置'],
  ])('the password row reads %j as %j and asks for the password popup; the edit button for the profile popup', async (safeCode, shown) => {
    signIn()
    await mountView(bound({ safeCode }))
    const row = wrapper!.find('[data-row="password"] button')
    expect(row.text()).toBe(shown)
    await row.trigger('click')
    await buttonNamed('编辑头像与昵称')!.trigger('click')
    expect(wrapper!.emitted('open-safe-code-editor')).toHaveLength(1)
    expect(wrapper!.emitted('open-profile-editor')).toHaveLength(1)
  })

  it.each([
    ['confirmed', () => Promise.resolve('confirm'), 1],
    ['cancelled', () => Promise.reject(new Error('cancel')), 0],
  ])('sign-out %s', async (_name, answer, logouts) => {
    signIn()
    confirm.mockImplementation(answer as never)
    await mountView(bound())
    await wrapper!.find('[title="退出账号"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith({ title: '退出账号', message: '确定要退出当前账号吗？' })
    expect(wrapper!.emitted('logout') ?? []).toHaveLength(logouts)
    expect(wrapper!.find('img[alt="退出"]').exists()).toBe(true)
  })

  it('signing out and in with another account while kept alive shows the new account', async () => {
    signIn()
    await mountView(bound())
    localStorage.removeItem('token')
    await wrapper!.setProps({ profile: profileFor() })
    await flushPromises()
    expect(counters()).toEqual(['--', '--'])
    expect(members()).toEqual([])

    signIn({ phone: '13900000000', invite_code: 'NEW2' })
    replies.info = () => ok({ subordinate_count: 1 })
    replies.subordinates = () => ok({ list: [{ id: 7, nickname: '新下级' }] })
    await wrapper!.setProps({ profile: bound({ phone: '13900000000' }) })
    await flushPromises()
    expect(text('[data-row="invite"] .overview-page__flat')).toBe('NEW2')
    expect(counters()).toEqual(['1', '0'])
    expect(members().map((entry) => entry[0])).toEqual(['新下级'])
  })
})
