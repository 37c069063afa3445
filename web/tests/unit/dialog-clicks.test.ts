// The second click of a double click is no second press: it never reaches a button (nor anything
// after a series that began on one), nor what lies under a dialog that the first click closed;
// every other click goes through.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installRepeatClickGuard } from '@/utils/dialogClicks'

let remove = () => {}
const seen: string[] = []
const IDS = ['confirm', 'line', 'card', 'toast', 'enable', 'tool', 'reload', 'field']

beforeEach(() => {
  document.body.innerHTML = `
    <div class="van-overlay"></div>
    <div class="van-popup"><p id="line">确认后将按所选状态更新</p><button id="confirm"><span>确认修改</span></button></div>
    <div class="van-toast van-popup" id="toast">已保存</div>
    <div id="card">account card</div>
    <button id="enable" type="button">一键启用</button>
    <div id="tool" role="button">刷新</div>
    <div class="van-empty"><button id="reload" class="van-button">重新加载</button></div>
    <input id="field" type="text" value="13800138000" />`
  seen.length = 0
  for (const id of IDS) {
    const element = document.getElementById(id)!
    for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) element.addEventListener(type, () => seen.push(`${id} ${type}`))
  }
  remove = installRepeatClickGuard(window)
})

afterEach(() => {
  remove()
  document.body.innerHTML = ''
})

/** One press on the element: mousedown, mouseup and click, the `count`-th of its series. */
function press(id: string, count: number): void {
  const element = id === 'confirm' ? document.querySelector('#confirm span')! : document.getElementById(id)!
  for (const type of ['mousedown', 'mouseup', 'click']) element.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, detail: count }))
  if (count === 2) element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }))
}

const closeDialog = () => document.querySelectorAll('.van-overlay, .van-popup:not(.van-toast)').forEach((layer) => layer.remove())

const once = (id: string) => [`${id} mousedown`, `${id} mouseup`, `${id} click`]
const twice = (id: string) => [...once(id), ...once(id), `${id} dblclick`]

describe('the second click of a double click', () => {
  it.each([
    {
      name: 'on the confirm button that closed the dialog: it never reaches the card under it',
      first: 'confirm',
      closes: true,
      second: 'card',
      reached: once('confirm'),
    },
    {
      name: 'on the confirm button of a dialog that stays open: one press',
      first: 'confirm',
      closes: false,
      second: 'confirm',
      reached: once('confirm'),
    },
    {
      name: 'on a text inside a dialog that stays open: it reaches the dialog twice',
      first: 'line',
      closes: false,
      second: 'line',
      reached: twice('line'),
    },
    { name: 'on a button that sends: one press', first: 'enable', closes: false, second: 'enable', reached: once('enable') },
    { name: 'on an element acting as a button: one press', first: 'tool', closes: false, second: 'tool', reached: once('tool') },
    {
      name: 'that began on a button and lands on what the page shows there now: never a press on it',
      first: 'enable',
      closes: false,
      second: 'card',
      reached: once('enable'),
    },
    {
      name: 'that lands on a button the page put under the pointer: never a press on it',
      first: 'card',
      closes: false,
      second: 'reload',
      reached: once('card'),
    },
    {
      name: 'that began outside any dialog and button: it reaches the card twice',
      first: 'card',
      closes: false,
      second: 'card',
      reached: twice('card'),
    },
    {
      name: 'in a text field: it reaches the field twice (a word is selected)',
      first: 'field',
      closes: false,
      second: 'field',
      reached: twice('field'),
    },
    {
      name: 'that began on a toast (no dialog): it reaches the card',
      first: 'toast',
      closes: false,
      second: 'card',
      reached: [...once('toast'), ...once('card'), 'card dblclick'],
    },
  ])('$name', ({ first, closes, second, reached }) => {
    press(first, 1)
    if (closes) closeDialog()
    press(second, 2)
    expect(seen).toEqual(reached)
  })

  it('a new series (a single click, a key press) is a press again', () => {
    press('confirm', 1)
    closeDialog()
    press('card', 1)
    document.getElementById('card')!.click()
    press('enable', 1)
    press('enable', 2)
    press('enable', 1)
    // Enter or space on a focused button: clicks of no series.
    document.getElementById('enable')!.click()
    document.getElementById('enable')!.click()
    expect(seen.filter((event) => !event.startsWith('confirm'))).toEqual([
      ...once('card'),
      'card click',
      ...once('enable'),
      ...once('enable'),
      'enable click',
      'enable click',
    ])
  })

  it('stops when removed', () => {
    remove()
    press('enable', 1)
    press('enable', 2)
    expect(seen).toEqual(twice('enable'))
  })
})
