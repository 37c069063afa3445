import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { showFailToast } from 'vant'
import EarningsRecordsPageView from '@/views/earnings/EarningsRecordsPageView.vue'
import { EARNINGS_TYPE_OPTIONS } from '@/views/earnings/earningsFilters'
import WithdrawalRecordsPageView from '@/views/withdrawal-records/WithdrawalRecordsPageView.vue'
import { APPROVAL_STATUS_OPTIONS, METHOD_OPTIONS, PAYMENT_STATUS_OPTIONS } from '@/views/withdrawal-records/withdrawalFilters'

vi.mock('vant', async (importOriginal) => ({ ...(await importOriginal<typeof import('vant')>()), showFailToast: vi.fn() }))

const failToast = vi.mocked(showFailToast)

/**
 * Each page with the kind of its empty date fields before they have the focus: 收益记录's are text
 * inputs showing their placeholder until focused (a partial date must keep them date inputs past
 * the blur), 提现记录's are date inputs all along.
 */
const PAGES = {
  收益记录: {
    emptyField: 'text',
    mount: () =>
      mount(EarningsRecordsPageView, {
        props: { filters: { startDate: '', endDate: '', type: 'all', streamAccount: '' }, typeOptions: EARNINGS_TYPE_OPTIONS, records: [] },
        attachTo: document.body,
      }),
  },
  提现记录: {
    emptyField: 'date',
    mount: () =>
      mount(WithdrawalRecordsPageView, {
        props: {
          filters: { startDate: '', endDate: '', method: 'all', approvalStatus: 'all', paymentStatus: 'all' },
          methodOptions: METHOD_OPTIONS,
          approvalStatusOptions: APPROVAL_STATUS_OPTIONS,
          paymentStatusOptions: PAYMENT_STATUS_OPTIONS,
          records: [],
        },
        attachTo: document.body,
      }),
  },
}

/**
 * The engine's view of a date typed only in part: the value reads as empty and the input as bad
 * while the field is a date input; a field turned into a text input has lost the entry.
 */
function typeInPart(input: HTMLInputElement): () => void {
  let typed = true
  Object.defineProperty(input, 'validity', { configurable: true, get: () => ({ badInput: typed && input.type === 'date' }) })
  return () => (typed = false)
}

/** Pressing "查询" with the mouse takes the focus from the field first; Enter leaves it there. */
const SUBMITS = {
  'a click on 查询': async (wrapper: VueWrapper, field: HTMLInputElement) => {
    field.dispatchEvent(new FocusEvent('blur'))
    await nextTick()
    await wrapper.find('button[type="submit"]').trigger('click')
  },
  Enter: async (wrapper: VueWrapper) => {
    ;(wrapper.find('form').element as HTMLFormElement).requestSubmit()
    await nextTick()
  },
}

const CASES = (Object.keys(PAGES) as (keyof typeof PAGES)[]).flatMap((page) =>
  ['开始日期', '结束日期'].flatMap((field) => (Object.keys(SUBMITS) as (keyof typeof SUBMITS)[]).map((submit) => ({ page, field, submit }))),
)

let wrapper: VueWrapper | null = null
beforeEach(() => failToast.mockClear())
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('records filter dates', () => {
  it.each(CASES)('$page: a $field typed in part and sent by $submit is named, not searched as no date', async ({ page, field, submit }) => {
    wrapper = PAGES[page].mount()
    expect((wrapper.find('form').element as HTMLFormElement).noValidate).toBe(true)
    const input = wrapper.find(`input[aria-label="${field}"]`)
    expect(input.attributes('type')).toBe(PAGES[page].emptyField)
    await input.trigger('focus')
    expect(input.attributes('type')).toBe('date')
    const finishTyping = typeInPart(input.element as HTMLInputElement)

    await SUBMITS[submit](wrapper, input.element as HTMLInputElement)
    // The part typed is still in a date input (after the blur of a click too), and is named.
    expect(input.attributes('type')).toBe('date')
    expect(failToast).toHaveBeenCalledTimes(1)
    expect(failToast).toHaveBeenCalledWith(`请输入完整的${field}`)
    expect(wrapper.emitted('search')).toBeUndefined()

    // The member completes the date: the search goes out with it.
    finishTyping()
    await input.setValue('2026-12-01')
    await SUBMITS[submit](wrapper, input.element as HTMLInputElement)
    expect(failToast).toHaveBeenCalledTimes(1)
    const key = field === '开始日期' ? 'startDate' : 'endDate'
    expect(wrapper.emitted('search')).toEqual([[expect.objectContaining({ [key]: '2026-12-01' })]])

    // Emptied and left, the field is again what its page shows for an empty field.
    await input.setValue('')
    input.element.dispatchEvent(new FocusEvent('blur'))
    await nextTick()
    expect(input.attributes('type')).toBe(PAGES[page].emptyField)
  })
})
