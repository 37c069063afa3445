/**
 * Replies and storage steps of member A that land after member B signed in change nothing of B:
 * no figure, no form field, no dialog, no notice, no stored payee, no request under B's token.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { showFailToast, showSuccessToast, showToast } from 'vant'
import * as chatApi from '@/api/chat'
import { onClientNotice } from '@/api/clientEvents'
import { apiClient } from '@/api/client'
import { createDashboardFrame } from '@/api/mock'
import { useCustomerServiceChat } from '@/composables/useCustomerServiceChat'
import {
  loadWithdrawalDraft,
  saveWithdrawalDraft,
  WITHDRAWAL_DRAFT_DB_NAME,
  WITHDRAWAL_DRAFT_STORAGE_KEY,
  WITHDRAWAL_DRAFT_STORE,
} from '@/services/withdrawalDraft'
import AccountsContent from '@/views/accounts/AccountsContent.vue'
import WithdrawalPage from '@/views/withdrawal/WithdrawalPage.vue'
import { headerOf, useTransport, type FakeReply } from './helpers'
import { MEMBER_A, MEMBER_B, storeMember, switchMember } from './members'
import { FakeIndexedDb } from './withdrawal-fakeIndexedDb'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showSuccessToast: vi.fn(),
  showFailToast: vi.fn(),
  showToast: vi.fn(),
}))

vi.mock('@/api/chat', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/chat')>()),
  uploadChatImage: vi.fn(async () => '/uploads/chat-1.png'),
}))

const ok = (data: unknown = null): FakeReply => ({ data: { code: 0, data } })
const EMPTY_DRAFT = { method: '', realName: '', contact: '', receiptImages: [], updatedAt: '' }

/** Replies the test holds back until it lets them land, by path; the others answer at once. */
let held: Map<string, { reply: FakeReply; land: () => void; landed: Promise<void> }>
let transport: ReturnType<typeof useTransport>
let idb: FakeIndexedDb
let notices: string[]
let stopNotices = () => {}
const mounted: VueWrapper[] = []

function hold(path: string, reply: FakeReply): void {
  let land = () => {}
  const landed = new Promise<void>((resolve) => (land = resolve))
  held.set(path, { reply, land, landed })
}

function answer(path: string, token: unknown): FakeReply {
  switch (path) {
    case '/api/wallet/overview':
      return ok({ balance: token === MEMBER_A.token ? 500 : 66, recent_list: [] })
    case '/api/streaming/myAccounts':
      return ok({ list: [{ id: token === MEMBER_A.token ? 1 : 2, account_code: token === MEMBER_A.token ? 'A-ACC' : 'B-ACC', status: 1 }], total: 1 })
    case '/api/system/settings':
      return ok({})
    default:
      return ok()
  }
}

async function mountWith(component: typeof WithdrawalPage | typeof AccountsContent, path: string): Promise<VueWrapper> {
  const Blank = defineComponent({ render: () => null })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Blank }] })
  await router.push(path)
  const wrapper: VueWrapper = mount(component, {
    props: { embedded: true, dashboard: createDashboardFrame(), loading: false },
    global: { plugins: [router] },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

const inputValue = (wrapper: VueWrapper, field: string) => (wrapper.find(`[data-field="${field}"]`).element as HTMLInputElement).value
const codeInputs = () => [...document.querySelectorAll<HTMLInputElement>('.accounts-add-dialog__input')]

async function typeCode(value: string): Promise<void> {
  const input = codeInputs()[0]
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

/** A withdrawal page of A with a remembered payee and a confirmed request of 150 on its way. */
async function confirmWithdrawal(beforeConfirm = () => {}): Promise<VueWrapper> {
  localStorage.setItem(WITHDRAWAL_DRAFT_STORAGE_KEY, JSON.stringify({ method: 'alipay', realName: '甲', contact: 'a@pay.cn', updatedAt: '2024-06-01T00:00:00.000Z', phone: MEMBER_A.phone }))
  const wrapper = await mountWith(WithdrawalPage, '/earnings/withdraw')
  await vi.waitFor(() => expect(inputValue(wrapper, 'realName')).toBe('甲'))
  await wrapper.find('[data-field="amount"]').setValue('150')
  await wrapper.find('form').trigger('submit')
  await flushPromises()
  beforeConfirm()
  await wrapper.find('.withdrawal-confirm__submit').trigger('click')
  await flushPromises()
  expect(transport.seen.filter((config) => config.url === '/api/wallet/withdraw')).toHaveLength(1)
  return wrapper
}

interface LateCase {
  name: string
  /** Begins A's work and holds what lands late; returns the check of B's state once it landed. */
  begin: () => Promise<{ land: () => Promise<void>; check: () => Promise<void> | void }>
}

const CASES: LateCase[] = [
  {
    name: 'a failed wallet load of the withdrawal page',
    async begin() {
      hold('/api/wallet/overview', { status: 500, data: { code: 500, msg: '服务器开小差了' } })
      const wrapper = await mountWith(WithdrawalPage, '/earnings/withdraw')
      return {
        land: async () => {
          // B's own wallet has arrived first; A's lands after it.
          await vi.waitFor(() => expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥66.00'))
          held.get('/api/wallet/overview')!.land()
        },
        check: () => expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥66.00'),
      }
    },
  },
  {
    // The API client drops a 2xx reply sent for an earlier member before it reads it: the service's
    // "用户不存在" for A neither signs B out nor says anything.
    name: 'a late "用户不存在" for A in a 2xx reply',
    async begin() {
      hold('/api/wallet/overview', { status: 200, data: { code: 400, msg: '用户不存在' } })
      const wrapper = await mountWith(WithdrawalPage, '/earnings/withdraw')
      return {
        land: async () => {
          await vi.waitFor(() => expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥66.00'))
          held.get('/api/wallet/overview')!.land()
        },
        check: () => {
          expect(localStorage.getItem('token')).toBe(MEMBER_B.token)
          expect(wrapper.find('.withdrawal-view__balance').text()).toBe('￥66.00')
        },
      }
    },
  },
  {
    name: 'an accepted withdrawal',
    async begin() {
      hold('/api/wallet/withdraw', ok())
      const wrapper = await confirmWithdrawal()
      return {
        land: async () => held.get('/api/wallet/withdraw')!.land(),
        check: async () => {
          expect(inputValue(wrapper, 'realName')).toBe('')
          expect(await loadWithdrawalDraft()).toEqual(EMPTY_DRAFT)
        },
      }
    },
  },
  {
    name: 'the payee save after an accepted withdrawal',
    async begin() {
      let release = () => {}
      const wrapper = await confirmWithdrawal(() => (release = idb.hold()))
      return {
        land: async () => {
          release()
          // A's payee is stored (for A): the save has run to its end.
          await vi.waitFor(() => expect(idb.record(WITHDRAWAL_DRAFT_DB_NAME, WITHDRAWAL_DRAFT_STORE, 'latest')).toMatchObject({ members: [{ phone: MEMBER_A.phone }] }))
        },
        check: async () => {
          expect(inputValue(wrapper, 'realName')).toBe('')
          expect(inputValue(wrapper, 'contact')).toBe('')
          expect(await loadWithdrawalDraft()).toEqual(EMPTY_DRAFT)
        },
      }
    },
  },
  {
    name: 'a failed database write of the payee',
    async begin() {
      idb.failWrite = true
      const release = idb.hold()
      const saving = saveWithdrawalDraft({ method: 'wechat', realName: '甲', receiptImages: ['/a.png'] })
      return {
        land: async () => {
          release()
          await saving
        },
        check: async () => {
          // The fallback copy with the pictures is not written once A is gone.
          expect(localStorage.getItem(WITHDRAWAL_DRAFT_STORAGE_KEY)).not.toContain('/a.png')
          expect(await loadWithdrawalDraft()).toEqual(EMPTY_DRAFT)
        },
      }
    },
  },
  {
    name: 'a payee remembered for A in both copies',
    async begin() {
      await saveWithdrawalDraft({ method: 'alipay', realName: '甲', contact: 'a@pay.cn' })
      return {
        land: async () => {},
        check: async () => expect(await loadWithdrawalDraft()).toEqual(EMPTY_DRAFT),
      }
    },
  },
  {
    name: 'chat pictures still waiting to go out',
    async begin() {
      const upload = vi.mocked(chatApi.uploadChatImage)
      let landFirst = () => {}
      upload.mockImplementationOnce(() => new Promise((resolve) => (landFirst = () => resolve('/uploads/a-1.png'))))
      const chat = useCustomerServiceChat()
      const picture = (name: string) => ({ id: name, file: new File(['x'], name, { type: 'image/png' }), name, size: 1, url: 'data:,x' })
      chat.pendingImages.value = [picture('a1.png'), picture('a2.png')]
      const sending = chat.sendCurrentMessage()
      await flushPromises()
      return {
        land: async () => {
          landFirst()
          await sending
        },
        check: () => {
          expect(upload).toHaveBeenCalledTimes(1)
          expect(chat.activeMessages.value).toEqual([])
        },
      }
    },
  },
  {
    name: 'an account activation',
    async begin() {
      hold('/api/streaming/activate', ok())
      const wrapper = await mountWith(AccountsContent, '/accounts')
      await wrapper.findAll('.accounts-page__tool').find((button) => button.text() === '激活推流账号')!.trigger('click')
      await typeCode('A-CODE')
      await wrapper.find('.accounts-add-dialog__confirm').trigger('click')
      await flushPromises()
      return {
        land: async () => {
          // B opens the dialog and types while A's reply is on its way.
          await vi.waitFor(() => expect(wrapper.find('.accounts-page__card').exists()).toBe(true))
          await wrapper.findAll('.accounts-page__tool').find((button) => button.text() === '激活推流账号')!.trigger('click')
          await typeCode('B-CODE')
          held.get('/api/streaming/activate')!.land()
        },
        check: () => {
          expect(codeInputs().map((input) => input.value)).toContain('B-CODE')
          expect(wrapper.find('.accounts-add-dialog__confirm').classes()).not.toContain('van-button--loading')
        },
      }
    },
  },
  {
    name: 'a one-key change of the accounts',
    async begin() {
      hold('/api/streaming/batchEnable', ok())
      const wrapper = await mountWith(AccountsContent, '/accounts')
      await wrapper.findAll('.accounts-page__tool').find((button) => button.text() === '一键启用')!.trigger('click')
      await flushPromises()
      return {
        land: async () => held.get('/api/streaming/batchEnable')!.land(),
        check: () => expect(transport.seen.filter((config) => config.url === '/api/streaming/myAccounts').map((config) => headerOf(config, 'Authorization'))).toEqual([MEMBER_A.token, MEMBER_B.token]),
      }
    },
  },
]

beforeEach(() => {
  localStorage.clear()
  storeMember(MEMBER_A)
  idb = new FakeIndexedDb()
  vi.stubGlobal('indexedDB', idb)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  held = new Map()
  notices = []
  stopNotices = onClientNotice((notice) => notices.push(notice.kind))
  transport = useTransport(apiClient, async (config) => {
    const path = config.url ?? ''
    const late = held.get(path)
    if (late && headerOf(config, 'Authorization') === MEMBER_A.token) {
      await late.landed
      return late.reply
    }
    return answer(path, headerOf(config, 'Authorization'))
  })
})

afterEach(() => {
  while (mounted.length) mounted.pop()?.unmount()
  stopNotices()
  vi.unstubAllGlobals()
  vi.clearAllMocks()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('a step of the last member that lands after a change of member', () => {
  it.each(CASES)('$name changes nothing of the next member', async ({ begin }) => {
    const { land, check } = await begin()
    switchMember(MEMBER_B)
    await flushPromises()
    await land()
    await flushPromises()
    await check()
    expect(showSuccessToast).not.toHaveBeenCalled()
    expect(showFailToast).not.toHaveBeenCalled()
    expect(showToast).not.toHaveBeenCalled()
    expect(notices).toEqual([])
  })
})
