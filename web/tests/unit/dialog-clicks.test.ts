// The second click of a double click whose first click was in a dialog never reaches what lies
// under the dialog once it has closed; every other click goes through.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installDialogClickGuard } from '@/utils/dialogClicks'

let remove = () => {}
const seen: string[] = []

beforeEach(() => {
  document.body.innerHTML = `
    <div class="van-overlay"></div>
    <div class="van-popup"><button id="confirm">确认修改</button></div>
    <div class="van-toast van-popup" id="toast">已保存</div>
    <div id="card">account card</div>`
  seen.length = 0
  for (const id of ['confirm', 'card', 'toast']) {
    const element = document.getElementById(id)!
    for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) element.addEventListener(type, () => seen.push(`${id} ${type}`))
  }
  remove = installDialogClickGuard(window)
})

afterEach(() => {
  remove()
  document.body.innerHTML = ''
})

/** One press on the element: mousedown, mouseup and click, the `count`-th of its series. */
function press(id: string, count: number): void {
  const element = document.getElementById(id)!
  for (const type of ['mousedown', 'mouseup', 'click']) element.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, detail: count }))
  if (count === 2) element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }))
}

const closeDialog = () => document.querySelectorAll('.van-overlay, .van-popup:not(.van-toast)').forEach((layer) => layer.remove())

describe('a click that closes a dialog', () => {
  it.each([
    {
      name: 'a double click on the confirm button that closed the dialog: the second click never reaches the card under it',
      first: 'confirm',
      closes: true,
      second: 'card',
      reached: ['confirm mousedown', 'confirm mouseup', 'confirm click'],
    },
    {
      name: 'a double click inside a dialog that stays open reaches the dialog twice',
      first: 'confirm',
      closes: false,
      second: 'confirm',
      reached: ['confirm mousedown', 'confirm mouseup', 'confirm click', 'confirm mousedown', 'confirm mouseup', 'confirm click', 'confirm dblclick'],
    },
    {
      name: 'a double click that began outside any dialog reaches the card twice',
      first: 'card',
      closes: false,
      second: 'card',
      reached: ['card mousedown', 'card mouseup', 'card click', 'card mousedown', 'card mouseup', 'card click', 'card dblclick'],
    },
    {
      name: 'a toast is no dialog: a double click that began on it reaches the card',
      first: 'toast',
      closes: false,
      second: 'card',
      reached: ['toast mousedown', 'toast mouseup', 'toast click', 'card mousedown', 'card mouseup', 'card click', 'card dblclick'],
    },
  ])('$name', ({ first, closes, second, reached }) => {
    press(first, 1)
    if (closes) closeDialog()
    press(second, 2)
    expect(seen).toEqual(reached)
  })

  it('a new series after the dialog closed (a single click, a key press) reaches the card', () => {
    press('confirm', 1)
    closeDialog()
    press('card', 1)
    document.getElementById('card')!.click()
    expect(seen.filter((event) => event.startsWith('card'))).toEqual(['card mousedown', 'card mouseup', 'card click', 'card click'])
  })
})
