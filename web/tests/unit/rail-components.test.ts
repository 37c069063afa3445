import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import QRCode from 'qrcode'
import { showFailToast } from 'vant'
import { apiGet } from '@/api/client'
import { API_ORIGIN, PUBLIC_SITE_BASE } from '@/api/config'
import { DEFAULT_AVATAR_URL } from '@/api/mock'
import CheckedPicture from '@/components/shared/CheckedPicture.vue'
import DesktopPageRail from '@/components/shared/DesktopPageRail.vue'
import DesktopShareSupport from '@/components/shared/DesktopShareSupport.vue'
import DesktopSidebarMenu from '@/components/shared/DesktopSidebarMenu.vue'
import QrPreview from '@/components/shared/QrPreview.vue'
import { desktopMenuItems } from '@/components/shared/menuItems'
import { resetSystemSettingsStore } from '@/services/systemSettings'
import { copyText } from '@/utils/clipboard'
import { INSTANT_TOAST_ID } from '@/utils/instantToast'
import { PICTURE_TOO_LARGE_NOTE } from '@/composables/useCheckedPicture'
import { hugePng } from './pictures'

vi.mock('vant', async (importOriginal) => ({ ...(await importOriginal<typeof import('vant')>()), showFailToast: vi.fn() }))
vi.mock('@/api/client', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/api/client')>()), apiGet: vi.fn() }))
vi.mock('qrcode', () => ({ default: { toDataURL: vi.fn(async (text: string) => `data:image/png;base64,QR:${text}`) } }))
vi.mock('@/utils/clipboard', () => ({ copyText: vi.fn(async () => {}) }))

const get = vi.mocked(apiGet)
const toDataURL = vi.mocked(QRCode.toDataURL) as unknown as ReturnType<typeof vi.fn>
const copy = vi.mocked(copyText)

function signIn(user: Record<string, unknown>) {
  localStorage.setItem('token', 'tok')
  localStorage.setItem('user', JSON.stringify(user))
}

beforeEach(() => {
  localStorage.clear()
  resetSystemSettingsStore()
  vi.clearAllMocks()
  get.mockResolvedValue({})
  document.body.innerHTML = ''
})

afterEach(() => {
  document.body.innerHTML = ''
})

describe('DesktopSidebarMenu', () => {
  it('marks the active entry and reports the chosen key', async () => {
    const wrapper = mount(DesktopSidebarMenu, { props: { items: desktopMenuItems(), activeKey: 'earnings' } })
    const buttons = wrapper.findAll('button')
    expect(buttons.map((button) => button.text())).toEqual(['首页', '推流状态', '收益统计', '收益提现', '在线客服', '推流账号', '个人中心'])
    expect(wrapper.findAll('.desktop-sidebar-menu__item--active').map((b) => b.text())).toEqual(['收益统计'])
    expect(buttons[0].find('.van-icon-home-o').exists()).toBe(true)
    expect(buttons[6].find('.van-icon-manager-o').exists()).toBe(true)
    await buttons[5].trigger('click')
    expect(wrapper.emitted('select')).toEqual([['stream-account']])
  })
})

describe('DesktopPageRail', () => {
  const base = { systemName: '维洛工作台', menuItems: desktopMenuItems(), activeKey: 'home', secondaryText: '未登录' }

  it('shows the brand, keeps the line when the name is empty, and the subtitle only when given', () => {
    const named = mount(DesktopPageRail, { props: { ...base, brandSubtitle: '副标题' } })
    expect(named.find('h1').text()).toBe('维洛工作台')
    expect(named.find('.desktop-page-rail__subtitle').text()).toBe('副标题')

    const unnamed = mount(DesktopPageRail, { props: { ...base, systemName: '' } })
    expect(unnamed.find('h1').exists()).toBe(false)
    expect(unnamed.find('.desktop-page-rail__name--placeholder').exists()).toBe(true)
    expect(unnamed.find('.desktop-page-rail__subtitle').exists()).toBe(false)
  })

  it.each([
    ['a disabled card', true, []],
    ['an enabled card', false, [[]]],
  ])('%s', async (_name, profileDisabled, emitted) => {
    const wrapper = mount(DesktopPageRail, { props: { ...base, profileDisabled } })
    const card = wrapper.find('.desktop-page-rail__profile')
    expect(card.attributes('disabled')).toBe(profileDisabled ? '' : undefined)
    await card.trigger('click')
    expect(wrapper.emitted('profile-click') ?? []).toEqual(emitted)
  })

  it('shows nickname and invite code only when given, the secondary text always', () => {
    const empty = mount(DesktopPageRail, { props: base })
    expect(empty.find('.desktop-page-rail__nickname').exists()).toBe(false)
    expect(empty.find('.desktop-page-rail__invite').exists()).toBe(false)
    expect(empty.find('.desktop-page-rail__secondary').text()).toBe('未登录')

    const full = mount(DesktopPageRail, { props: { ...base, nickname: '小维', inviteCode: 'AB12', secondaryText: '138****8000' } })
    expect(full.find('.desktop-page-rail__nickname').text()).toBe('小维')
    expect(full.find('.desktop-page-rail__invite').text()).toBe('邀请码: AB12')
    expect(full.getComponent(CheckedPicture).props('alt')).toBe('小维')
  })

  it.each([
    ['the given avatar, resolved on the API origin', '/uploads/me.png', null, `${API_ORIGIN}/uploads/me.png`],
    ['the stored profile avatar when none is given', '', 'https://cdn.test/p.png', 'https://cdn.test/p.png'],
    ['the default picture otherwise', '', null, DEFAULT_AVATAR_URL],
  ])('avatar: %s', (_name, avatar, storedAvatar, expected) => {
    if (storedAvatar) {
      signIn({ phone: '13800138000' })
      localStorage.setItem('vl-system-overview-profile', JSON.stringify({ nickname: '', avatar: storedAvatar, phone: '13800138000' }))
    }
    const wrapper = mount(DesktopPageRail, { props: { ...base, avatar } })
    // The address is checked before the engine gets it (see checked-picture.test.ts).
    expect(wrapper.getComponent(CheckedPicture).props('src')).toBe(expected)
  })

  it('avatar: one of 20,000 x 20,000 pixels shows its placeholder with a note', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.stubGlobal('fetch', vi.fn(async () => new Response(hugePng())))
    const wrapper = mount(DesktopPageRail, { props: { ...base, avatar: '/uploads/huge-rail.png' } })
    await vi.waitFor(() => expect(wrapper.find('.desktop-page-rail__avatar').text()).toBe(PICTURE_TOO_LARGE_NOTE))
    expect(wrapper.find('img').exists()).toBe(false)
    vi.unstubAllGlobals()
  })

  it('turns the menu choice into "select-action"', async () => {
    const wrapper = mount(DesktopPageRail, { props: base })
    await wrapper.findAll('.desktop-sidebar-menu__item')[1].trigger('click')
    expect(wrapper.emitted('select-action')).toEqual([['live']])
  })

  it.each([
    ['agent level 0', { phone: '13800138000', agent_level: 0 }, false],
    ['agent level 1', { phone: '13800138000', agent_level: 1 }, true],
  ])('the support card with %s: shown %s', async (_name, user, shown) => {
    signIn(user)
    const wrapper = mount(DesktopPageRail, { props: base })
    await flushPromises()
    const support = wrapper.find('.desktop-page-rail__support')
    expect(support.find('.desktop-share-support').exists()).toBe(shown)
    // The card hides through :empty when the share block renders nothing.
    expect(support.element.children.length > 0).toBe(shown)
  })
})

describe('DesktopShareSupport', () => {
  it.each([
    ['no user', null, null, false],
    ['agent level 0', 'tok', { agent_level: 0 }, false],
    ['agent level as text "1"', 'tok', { agent_level: '1' }, true],
    ['camel-case agent level', 'tok', { agentLevel: 2 }, true],
    ['a level that is no number', 'tok', { agent_level: 'vip' }, false],
    ['a level-2 user but no token', null, { agent_level: 2 }, false],
    ['a blank token', '   ', { agent_level: 2 }, false],
    ['a user record that is an array', 'tok', [{ agent_level: 2 }], false],
  ])('%s → shown %s', async (_name, token, user, shown) => {
    if (token !== null) localStorage.setItem('token', token)
    if (user !== null) localStorage.setItem('user', JSON.stringify(user))
    const wrapper = mount(DesktopShareSupport)
    await flushPromises()
    expect(wrapper.find('.desktop-share-support').exists()).toBe(shown)
    expect(get).toHaveBeenCalledTimes(shown ? 1 : 0)
  })

  it.each([
    ['the settings share link wins over the user invite code', { share_link: 'https://share.test/dl', invite_code: 'SYS' }, { invite_code: 'U1' }, 'https://share.test/dl'],
    ['the public site with the user invite code', {}, { invite_code: 'U 1/x' }, `${PUBLIC_SITE_BASE}/?invite=U%201%2Fx`],
    ['the camel-case user invite code', {}, { inviteCode: 'CC' }, `${PUBLIC_SITE_BASE}/?invite=CC`],
    ['the settings invite code when the user has none', { invite_code: 'SYS' }, {}, `${PUBLIC_SITE_BASE}/?invite=SYS`],
    ['no code at all', {}, {}, `${PUBLIC_SITE_BASE}/?invite=`],
  ])('share link: %s', async (_name, settings, user, link) => {
    get.mockResolvedValue(settings)
    signIn({ agent_level: 1, ...user })
    const wrapper = mount(DesktopShareSupport, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('img').attributes('src')).toBe(`data:image/png;base64,QR:${link}`)
    expect(toDataURL).toHaveBeenLastCalledWith(link, {
      width: 200,
      margin: 2,
      color: { dark: '#000000', light: '#ffffff' },
      errorCorrectionLevel: 'M',
    })

    await wrapper.find('.desktop-share-support__share').trigger('click')
    expect(copy).toHaveBeenLastCalledWith(link)
    expect(document.getElementById(INSTANT_TOAST_ID)?.textContent).toBe('分享链接已复制到剪贴板')
    wrapper.unmount()
  })

  it('appears after a sign-in as an agent without reloading, and disappears after sign-out', async () => {
    signIn({ agent_level: 0 })
    const wrapper = mount(DesktopShareSupport)
    await flushPromises()
    expect(wrapper.find('.desktop-share-support').exists()).toBe(false)

    signIn({ agent_level: 1, invite_code: 'NEW' })
    window.dispatchEvent(new Event('vl-login-success'))
    await flushPromises()
    expect(wrapper.find('img').attributes('src')).toContain('invite=NEW')

    localStorage.removeItem('token')
    window.dispatchEvent(new Event('storage'))
    await flushPromises()
    expect(wrapper.find('.desktop-share-support').exists()).toBe(false)
    wrapper.unmount()
  })

  it('a failed copy shows the failure toast after the instant toast', async () => {
    signIn({ agent_level: 1 })
    copy.mockRejectedValueOnce(new Error('')).mockRejectedValueOnce(new Error('剪贴板不可用'))
    const wrapper = mount(DesktopShareSupport, { attachTo: document.body })
    await flushPromises()
    await wrapper.find('.desktop-share-support__text').trigger('click')
    await flushPromises()
    await wrapper.find('.desktop-share-support__share').trigger('click')
    await flushPromises()
    expect(vi.mocked(showFailToast).mock.calls).toEqual([['分享链接复制失败'], ['剪贴板不可用']])
    expect(document.getElementById(INSTANT_TOAST_ID)).not.toBeNull()
    wrapper.unmount()
  })

  it('a QR failure is logged and leaves the picture empty; pressing the thumbnail tries again and opens the preview', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    toDataURL.mockRejectedValueOnce(new Error('too long'))
    signIn({ agent_level: 1 })
    const wrapper = mount(DesktopShareSupport, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('.desktop-share-support__qr img').exists()).toBe(false)
    expect(String(error.mock.calls[0][0])).toContain('Failed to generate QR code:')

    await wrapper.find('.desktop-share-support__qr').trigger('click')
    await flushPromises()
    const preview = document.body.querySelector('.qr-preview img')
    expect(preview?.getAttribute('src')).toMatch(/^data:image\/png;base64,QR:/)
    wrapper.unmount()
    error.mockRestore()
  })
})

describe('QrPreview', () => {
  it('renders only while visible, on the document body', () => {
    const hidden = mount(QrPreview, { props: { visible: false, qrDataUrl: 'data:x' }, attachTo: document.body })
    expect(document.body.querySelector('.qr-preview')).toBeNull()
    hidden.unmount()

    const shown = mount(QrPreview, { props: { visible: true, qrDataUrl: 'data:x' }, attachTo: document.body })
    const overlay = document.body.querySelector('.qr-preview')
    expect(overlay?.parentElement).toBe(document.body)
    expect(overlay?.querySelector('img')?.getAttribute('src')).toBe('data:x')
    expect(overlay?.querySelector('img')?.getAttribute('alt')).toBe('二维码')
    expect(overlay?.textContent).toContain('下载地址二维码')
    shown.unmount()
  })

  it.each([
    ['the overlay', '.qr-preview', [[false]]],
    ['the close button', '.qr-preview__close', [[false]]],
    ['the card', '.qr-preview__card', undefined],
    ['the picture', '.qr-preview__image', undefined],
  ])('a press on %s', (_name, selector, emitted) => {
    const wrapper = mount(QrPreview, { props: { visible: true, qrDataUrl: 'data:x' }, attachTo: document.body })
    ;(document.body.querySelector(selector) as HTMLElement).click()
    expect(wrapper.emitted('update:visible')).toEqual(emitted)
    wrapper.unmount()
  })
})
