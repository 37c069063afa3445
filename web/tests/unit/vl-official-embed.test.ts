import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { closeToast, showToast } from 'vant'
import VlOfficialEmbed from '@/components/embed/VlOfficialEmbed.vue'
import QrPreview from '@/components/shared/QrPreview.vue'
import { isStoreViewShown, STORE_VIEW_SHOWN_CLASS } from '@/components/shared/blockingLayers'
import { instantToastPlacement } from '@/utils/instantToast'
import {
  IFRAME_ALLOW,
  NATIVE_ERROR_CREATE_FAILED,
  NATIVE_ERROR_NO_URL,
  NATIVE_ERROR_NOT_DESKTOP,
} from '@/components/embed/embedConstants'
import { DESKTOP_USER_AGENT, STORE_DESKTOP_HOME_URL } from '@/components/embed/storeUrl'
import {
  emitShellEvent,
  fakeBridge,
  FakeWebview,
  geometry,
  listenerCount,
  patchRequests,
  requestsOf,
  resetFakeShell,
  shell,
  stubGeometry,
} from './fakeShell'

vi.mock('@/platform/bridge', async () => (await import('./fakeShell')).fakeBridge)

const SURFACE = { left: 340, top: 260, width: 900, height: 520 }
const PLACED = [`setPosition {"x":340,"y":260}`, `setSize {"width":900,"height":520}`]
const PARKED = ['hide', 'setAutoResize false', `setPosition {"x":-99999,"y":-99999}`, `setSize {"width":1,"height":1}`]

let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] })
  resetFakeShell()
  geometry.surface = { ...SURFACE }
  stubGeometry()
  for (const level of ['log', 'info', 'warn', 'error', 'groupCollapsed', 'groupEnd'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

/** Runs animation frames and settles the promises that follow them. */
async function frames(count = 2): Promise<void> {
  for (let i = 0; i < count; i += 1) await vi.advanceTimersByTimeAsync(16)
}

async function mountEmbed(props: Record<string, unknown> = {}): Promise<VueWrapper> {
  wrapper = mount(VlOfficialEmbed, { props: { url: 'https://www.velora.com/', ...props }, attachTo: document.body })
  await frames()
  return wrapper
}

function lastView(): FakeWebview {
  const view = shell.created[shell.created.length - 1]
  if (!view) throw new Error('no web view was created')
  return view
}

function warned(text: string): boolean {
  return vi.mocked(console.warn).mock.calls.some((call) => String(call[0]).includes(text))
}

describe('VlOfficialEmbed outside the native path', () => {
  it.each([
    ['outside the desktop shell', false, false],
    ['in the shell with forceIframe', true, true],
  ])('%s: the iframe shows at once and the shell is never asked', async (_name, inShell, forceIframe) => {
    shell.inShell = inShell
    const embed = await mountEmbed({ url: 'https://www.velora.com/item/1', title: '商品', forceIframe })
    const iframe = embed.find('iframe.vl-official-embed__iframe')
    expect(iframe.attributes()).toMatchObject({
      src: 'https://www.velora.com/item/1',
      title: '商品',
      sandbox:
        'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox ' +
        'allow-top-navigation-by-user-activation allow-modals allow-downloads allow-storage-access-by-user-activation',
      allow: IFRAME_ALLOW,
      loading: 'eager',
      referrerpolicy: 'no-referrer-when-downgrade',
    })
    expect(embed.find('.vl-official-embed__mask').exists()).toBe(false)
    expect(embed.find('.vl-official-embed__native-error').exists()).toBe(false)
    expect(fakeBridge.loadWebviewApi).not.toHaveBeenCalled()
    expect(fakeBridge.loadWindowApi).not.toHaveBeenCalled()
    expect(shell.commands).toEqual([])
  })

  it.each([
    ['in the shell', true, NATIVE_ERROR_NO_URL],
    ['outside the shell', false, NATIVE_ERROR_NOT_DESKTOP],
  ])('without a URL %s it shows the error panel and no page', async (_name, inShell, text) => {
    shell.inShell = inShell
    const embed = await mountEmbed({ url: '' })
    expect(embed.find('.vl-official-embed__native-error h3').text()).toBe('原生 Webview 不可用')
    expect(embed.find('.vl-official-embed__native-error p').text()).toBe(text)
    expect(embed.find('iframe').exists()).toBe(false)
    expect(shell.created).toEqual([])
  })

  it.each([
    ['main-domain page', 'https://m.velora.com/', true, STORE_DESKTOP_HOME_URL],
    ['main-domain page with a path', 'https://www.velora.com/item/9?x=1', true, STORE_DESKTOP_HOME_URL],
    ['short link', 'https://s.velora.link/abc', true, 'https://s.velora.link/abc'],
    ['main-domain page without the option', 'https://m.velora.com/', false, 'https://m.velora.com/'],
  ])('desktopHomeFallback: %s → %s', async (_name, url, desktopHomeFallback, shown) => {
    shell.inShell = false
    const embed = await mountEmbed({ url, desktopHomeFallback })
    expect(embed.find('iframe').attributes('src')).toBe(shown)
  })
})

describe('VlOfficialEmbed native web view', () => {
  it.each([
    ['main domain', 'https://www.velora.com/item/1', /^vl-official-desktop-[0-9a-z]{1,8}-1$/, true],
    ['main domain itself', 'https://velora.com', /^vl-official-desktop-[0-9a-z]{1,8}-1$/, true],
    ['short link', 'https://s.velora.link/abc', /^vl-official-(?!desktop-)[0-9a-z]{1,8}-1$/, true],
    ['main domain with a port', 'https://www.velora.com:8443/item', /^vl-official-(?!desktop-)[0-9a-z]{1,8}-1$/, false],
    ['main domain with a query after the host', 'https://www.velora.com?ref=1', /^vl-official-(?!desktop-)[0-9a-z]{1,8}-1$/, false],
    ['another site', 'https://example.com/', /^vl-official-(?!desktop-)[0-9a-z]{1,8}-1$/, false],
  ])('%s: label and user agent', async (_name, url, label, desktopAgent) => {
    await mountEmbed({ url })
    const view = lastView()
    expect(view.label).toMatch(label)
    expect(view.windowLabel).toBe('main')
    expect(view.options).toEqual({
      url,
      x: 340,
      y: 260,
      width: 900,
      height: 520,
      focus: true,
      ...(desktopAgent ? { userAgent: DESKTOP_USER_AGENT, incognito: false } : {}),
    })
  })

  it('places the created view and asks for the patch at once, then only when the member turns to the page, never on a timer', async () => {
    const embed = await mountEmbed()
    const { label } = lastView()
    expect(embed.find('.vl-official-embed__frame').classes()).toContain('vl-official-embed__frame--native')
    expect(embed.find('.vl-official-embed__mask').exists()).toBe(false)
    expect(embed.find('iframe').exists()).toBe(false)
    expect(requestsOf(label)).toEqual(['setAutoResize false', ...PLACED])
    expect(patchRequests()).toEqual([label])
    expect(listenerCount('vl-webview-open-in-app-tab')).toBe(1)
    expect(listenerCount('vl-webview-debug')).toBe(1)
    expect(listenerCount('vl-webview-load-failed')).toBe(1)

    // Idle: nothing is asked, however long.
    await vi.advanceTimersByTimeAsync(60_000)
    expect(patchRequests()).toEqual([label])

    // The window losing focus (the member moves into the store view) or gaining it, and the page
    // becoming visible: one request each. A page becoming hidden asks nothing.
    window.dispatchEvent(new Event('blur'))
    window.dispatchEvent(new Event('focus'))
    const visibility = vi.spyOn(document, 'visibilityState', 'get')
    visibility.mockReturnValue('hidden')
    document.dispatchEvent(new Event('visibilitychange'))
    visibility.mockReturnValue('visible')
    document.dispatchEvent(new Event('visibilitychange'))
    await frames()
    expect(patchRequests()).toEqual([label, label, label, label])

    wrapper?.unmount()
    wrapper = null
    await frames()
    expect(requestsOf(label).slice(-5)).toEqual([...PARKED, 'close'])
    expect(listenerCount('vl-webview-open-in-app-tab')).toBe(0)
    expect(listenerCount('vl-webview-debug')).toBe(0)
    expect(listenerCount('vl-webview-load-failed')).toBe(0)
    window.dispatchEvent(new Event('focus'))
    document.dispatchEvent(new Event('visibilitychange'))
    await frames()
    expect(patchRequests()).toHaveLength(4)
  })

  it('a failed first patch request is logged and later requests still go out', async () => {
    shell.failures.vl_webview_install_navigation_patch = 'Webview not found'
    const embed = await mountEmbed()
    expect(warned('[VlOfficialEmbed] Initial link interceptor install failed.')).toBe(true)
    window.dispatchEvent(new Event('focus'))
    await frames()
    expect(patchRequests()).toHaveLength(2)
    expect(embed.find('iframe').exists()).toBe(false)
  })

  it('closes every other store web view before creating its own', async () => {
    const leftover = new FakeWebview({ label: 'main' }, 'vl-official-desktop-old00000-4')
    shell.existing.push(leftover, new FakeWebview({ label: 'main' }, 'main'))
    await mountEmbed()
    expect(requestsOf('vl-official-desktop-old00000-4')).toEqual([...PARKED, 'close'])
    expect(requestsOf('main')).toEqual([])
    // the clean-up ran before the creation
    expect(shell.requests.findIndex((r) => r.label === leftover.label)).toBeLessThan(
      shell.requests.findIndex((r) => r.label === lastView().label),
    )
  })

  it('a url change during a pending creation abandons it: the stale view is closed when it appears', async () => {
    shell.autoCreate = false
    const embed = await mountEmbed({ url: 'https://www.velora.com/a' })
    const first = lastView()
    await embed.setProps({ url: 'https://www.velora.com/b' })
    await frames()
    const second = lastView()
    expect(second).not.toBe(first)
    expect(second.label).toMatch(/-2$/)
    expect(second.options?.url).toBe('https://www.velora.com/b')

    first.settle('created', null)
    second.settle('created', null)
    await frames()
    expect(requestsOf(first.label)).toEqual(['close'])
    expect(requestsOf(second.label)).toEqual(['setAutoResize false', ...PLACED])
    expect(patchRequests()).toEqual([second.label])
    expect(listenerCount('vl-webview-open-in-app-tab')).toBe(1)
    expect(embed.find('.vl-official-embed__native-error').exists()).toBe(false)
    expect(embed.find('iframe').exists()).toBe(false)
  })

  it.each([
    ['no outcome within 8,000 ms', () => vi.advanceTimersByTimeAsync(8_000), 'Native webview creation timed out after 8000ms'],
    ['an error outcome', async (view: FakeWebview) => view.settle('error', 'engine refused'), null],
  ])('%s falls back to the iframe', async (_name, fail, warning) => {
    shell.autoCreate = false
    const embed = await mountEmbed({ url: 'https://www.velora.com/item/3' })
    const view = lastView()
    await vi.advanceTimersByTimeAsync(7_900) // creation started two frames ago
    expect(embed.find('iframe').exists()).toBe(false)
    expect(embed.find('.vl-official-embed__mask').exists()).toBe(true)

    await fail(view)
    await frames()
    expect(embed.find('iframe').attributes('src')).toBe('https://www.velora.com/item/3')
    expect(embed.find('.vl-official-embed__native-error p').text()).toBe(NATIVE_ERROR_CREATE_FAILED)
    expect(embed.find('.vl-official-embed__frame').classes()).not.toContain('vl-official-embed__frame--native')
    expect(embed.find('.vl-official-embed__mask').exists()).toBe(false)
    expect(warned('[VlOfficialEmbed] Falling back to iframe after native webview failure.')).toBe(true)
    if (warning) expect(warned(warning)).toBe(true)
    expect(console.groupCollapsed).toHaveBeenCalledWith('[VlOfficialEmbed] Native webview create failed')
    expect(listenerCount('vl-webview-open-in-app-tab')).toBe(0)
    expect(patchRequests()).toEqual([])
    expect(requestsOf(view.label)).toEqual([]) // not closed before it exists

    // An outcome that arrives late is ignored, and a view that appears after all is closed.
    view.settle('created', null)
    await frames()
    expect(requestsOf(view.label)).toEqual(warning ? ['close'] : [])
    expect(embed.find('iframe').exists()).toBe(true)
    expect(patchRequests()).toEqual([])
  })

  it('a surface of zero size creates nothing and shows the creation failure', async () => {
    geometry.surface = { left: 0, top: 0, width: 0, height: 0 }
    const embed = await mountEmbed()
    expect(shell.created).toEqual([])
    expect(embed.find('.vl-official-embed__native-error p').text()).toBe(NATIVE_ERROR_CREATE_FAILED)
    expect(embed.find('iframe').exists()).toBe(false)
    expect(warned('[VlOfficialEmbed] Surface rect too small:')).toBe(true)

    // later layout changes do not retry
    geometry.surface = { ...SURFACE }
    window.dispatchEvent(new Event('resize'))
    await frames()
    expect(shell.created).toEqual([])
  })

  it.each(['van-dialog', 'van-overlay', 'van-popup van-popup--bottom', 'van-action-sheet'])(
    'parks the view while a "%s" layer is visible and brings it back after it is gone',
    async (className) => {
      await mountEmbed()
      const { label } = lastView()
      shell.requests = []

      const layer = document.createElement('div')
      layer.className = className
      document.body.appendChild(layer)
      await frames()
      expect(requestsOf(label)).toEqual(PARKED)

      shell.requests = []
      window.dispatchEvent(new Event('focus'))
      await frames()
      expect(patchRequests()).toHaveLength(2) // a parked view is still asked for

      layer.style.display = 'none'
      await frames()
      expect(requestsOf(label)).toEqual([...PLACED, 'show'])
      expect(patchRequests()).toHaveLength(3) // and shown again, once more
    },
  )

  it('parks the view while the share QR preview shows, from its first transparent frame, and brings it back after it closes', async () => {
    await mountEmbed()
    const { label } = lastView()
    shell.requests = []
    const preview = mount(QrPreview, { props: { visible: true, qrDataUrl: 'data:image/png;base64,AA==' }, attachTo: document.body })
    const layer = document.body.querySelector<HTMLElement>('.qr-preview')
    expect(layer).not.toBeNull()
    layer!.style.opacity = '0' // its opening animation starts fully transparent
    await frames()
    expect(requestsOf(label)).toEqual(PARKED)

    shell.requests = []
    await preview.setProps({ visible: false })
    await frames()
    expect(requestsOf(label)).toEqual([...PLACED, 'show'])
    preview.unmount()
  })

  it('a toast leaves the view in place, and toasts keep to the top edge while the view is shown', async () => {
    await mountEmbed()
    const { label } = lastView()
    expect(document.documentElement.classList.contains(STORE_VIEW_SHOWN_CLASS)).toBe(true)
    shell.requests = []
    showToast('刷新成功')
    await nextTick()
    await frames()
    expect(document.body.querySelector('.van-toast')).not.toBeNull()
    expect(requestsOf(label).filter((request) => !PLACED.includes(request))).toEqual([]) // never hidden nor moved away
    expect(instantToastPlacement(null, 1600, isStoreViewShown())).toMatchObject({ top: '16px' })
    closeToast()

    wrapper?.unmount()
    wrapper = null
    expect(document.documentElement.classList.contains(STORE_VIEW_SHOWN_CLASS)).toBe(false)
  })

  it('creates the view parked when a layer is already visible, and places it once the layer is gone', async () => {
    const layer = document.createElement('div')
    layer.className = 'van-overlay'
    document.body.appendChild(layer)
    await mountEmbed()
    const view = lastView()
    expect(view.options).toMatchObject({ x: -99999, y: -99999, width: 1, height: 1, focus: false })
    layer.remove()
    await frames()
    expect(requestsOf(view.label).slice(-3)).toEqual([...PLACED, 'show'])
  })

  it('several layout changes in one frame give one placement', async () => {
    await mountEmbed()
    const { label } = lastView()
    shell.requests = []
    window.dispatchEvent(new Event('resize'))
    window.dispatchEvent(new Event('resize'))
    document.body.appendChild(document.createElement('p'))
    await frames()
    expect(requestsOf(label)).toEqual(PLACED)
  })

  it.each([
    ['a bare URL text', 'https://www.velora.com/item/5', 'https://www.velora.com/item/5'],
    ['a {url} record', { url: 'https://s.velora.link/x' }, 'https://s.velora.link/x'],
    ['a record without url', {}, null],
    ['no payload', null, null],
  ])('an app-tab event with %s', async (_name, payload, expected) => {
    const embed = await mountEmbed()
    emitShellEvent('vl-webview-open-in-app-tab', payload)
    expect(embed.emitted('navigate')).toEqual(expected === null ? undefined : [[expected]])
  })

  it.each([
    ['its own label', 'own', 'patch-command-ok', 'log'],
    ['a null label', null, 'open-request', 'log'],
    ['its own label, a failed stage', 'own', 'patch-command-failed', 'warn'],
    ['a rejected stage without label', null, 'open-rejected', 'warn'],
    ['another label', 'vl-official-other000-1', 'patch-command-failed', null],
  ])('a debug record with %s', async (_name, recordLabel, stage, level) => {
    await mountEmbed()
    const { label } = lastView()
    vi.mocked(console.log).mockClear()
    vi.mocked(console.warn).mockClear()
    emitShellEvent('vl-webview-debug', { stage, label: recordLabel === 'own' ? label : recordLabel, url: null, message: 'step' })
    const logged = [...vi.mocked(console.log).mock.calls, ...vi.mocked(console.warn).mock.calls]
    if (level === null) {
      expect(logged).toEqual([])
      return
    }
    expect(vi.mocked(console[level as 'log' | 'warn']).mock.calls).toEqual([
      [`[VlOfficialEmbed][debug:${stage}] step`, { stage, label, url: '', message: 'step' }],
    ])
  })

  // The shell reports a page that could not be loaded (the engine shows no error page of its own)
  // with an event of its own; its debug record of the same failure is for the console only.
  it.each([
    ['once the view stands', true],
    ['while its creation is still pending', false],
  ])('a page that cannot load %s: our failure state, and 重新加载 loads the same address in a new view', async (_name, autoCreate) => {
    shell.autoCreate = autoCreate
    const embed = await mountEmbed({ url: 'https://www.velora.com/item/7' })
    const first = lastView()
    const failure = { label: first.label, url: 'https://www.velora.com/item/7' }

    // The debug record is logged and changes nothing the member sees; nor does the failure of
    // another view, or an event that names no view.
    emitShellEvent('vl-webview-debug', { stage: 'load-failed', ...failure, message: 'Failed to load page: Error resolving “www.velora.com”' })
    expect(warned('[VlOfficialEmbed][debug:load-failed] Failed to load page')).toBe(true)
    emitShellEvent('vl-webview-load-failed', { ...failure, label: 'vl-official-other000-1' })
    emitShellEvent('vl-webview-load-failed', { url: failure.url })
    emitShellEvent('vl-webview-load-failed', first.label)
    await frames()
    expect(embed.find('.vl-official-embed__load-failed').exists()).toBe(false)
    expect(requestsOf(first.label)).not.toContain('close')
    expect(listenerCount('vl-webview-load-failed')).toBe(1)

    emitShellEvent('vl-webview-load-failed', failure)
    await frames()
    if (!autoCreate) {
      first.settle('created', null)
      await vi.advanceTimersByTimeAsync(10_000)
    }
    const notice = embed.find('.vl-official-embed__load-failed')
    expect(notice.find('h3').text()).toBe('页面加载失败')
    expect(notice.find('p').text()).toBe('维洛页面暂时无法打开，请检查网络连接后重新加载。')
    expect(notice.find('button').text()).toBe('重新加载')
    expect(embed.text()).not.toContain('原生 Webview')
    expect(embed.text()).not.toContain('Error resolving')
    expect(embed.find('iframe').exists()).toBe(false)
    expect(embed.find('.vl-official-embed__mask').exists()).toBe(false)
    expect(requestsOf(first.label).slice(-1)).toEqual(['close'])
    expect(shell.existing).toEqual([])
    expect(listenerCount('vl-webview-debug')).toBe(0)
    expect(listenerCount('vl-webview-load-failed')).toBe(0)
    const patches = patchRequests().length
    await vi.advanceTimersByTimeAsync(3_000)
    expect(patchRequests()).toHaveLength(patches)

    shell.autoCreate = true
    await notice.find('button').trigger('click')
    await frames(3)
    const second = lastView()
    expect(second).not.toBe(first)
    expect(second.options?.url).toBe('https://www.velora.com/item/7')
    expect(requestsOf(second.label)).toEqual(['setAutoResize false', ...PLACED])
    expect(embed.find('.vl-official-embed__load-failed').exists()).toBe(false)
    expect(embed.find('.vl-official-embed__native-error').exists()).toBe(false)
  })

  it('leaving and re-entering a kept-alive view makes a new view with the next label', async () => {
    const shown = ref(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [shown.value ? h(VlOfficialEmbed, { url: 'https://www.velora.com/' }) : h('p')]),
    })
    wrapper = mount(Host, { attachTo: document.body })
    await frames()
    const first = lastView()
    expect(first.label).toMatch(/-1$/)

    shown.value = false
    await nextTick()
    await frames()
    expect(requestsOf(first.label).slice(-1)).toEqual(['close'])
    expect(listenerCount('vl-webview-debug')).toBe(0)
    expect(listenerCount('vl-webview-load-failed')).toBe(0)
    const patchesWhileAway = patchRequests().length
    await vi.advanceTimersByTimeAsync(2_000)
    expect(patchRequests()).toHaveLength(patchesWhileAway)

    shown.value = true
    await nextTick()
    await frames(3)
    const second = lastView()
    expect(second).not.toBe(first)
    expect(second.label).toBe(first.label.replace(/-1$/, '-2'))
    expect(requestsOf(second.label)).toEqual(['setAutoResize false', ...PLACED])
  })

  it('removal during a pending creation closes the view once it appears and keeps nothing running', async () => {
    shell.autoCreate = false
    await mountEmbed()
    const view = lastView()
    wrapper?.unmount()
    wrapper = null
    view.settle('created', null)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(requestsOf(view.label)).toEqual(['close'])
    expect(patchRequests()).toEqual([])
    expect(listenerCount('vl-webview-open-in-app-tab')).toBe(0)
  })
})
