import { describe, expect, it } from 'vitest'
import {
  amountError,
  emptyWithdrawalForm,
  readMinimumAmount,
  validateWithdrawalForm,
  withdrawalFigures,
  withdrawalStatusBadge,
} from '@/views/withdrawal/withdrawalRules'

describe('withdrawal fee estimate', () => {
  it.each([
    // amount, rate, fee, received
    ['100', 0.006, '￥0.60', '￥99.40'],
    ['1', 0.006, '￥0.01', '￥0.99'], // the fee never goes below one cent
    ['101', 0.006, '￥0.61', '￥100.39'], // 0.606 shows 0.61, 100.394 shows 100.39: the two need not add up
    ['25', 0.005, '￥0.13', '￥24.88'], // 0.125 exactly: the tie goes up; 24.875 likewise
    ['0', 0.006, '--', '--'],
    ['-5', 0.006, '--', '--'],
    ['abc', 0.006, '--', '--'],
    ['', 0.006, '--', '--'],
  ])('amount %s at rate %s: fee %s, received %s', (amount, rate, fee, received) => {
    const figures = withdrawalFigures(amount, rate)
    expect([figures.fee, figures.received]).toEqual([fee, received])
  })

  it('shows the amount itself, or "--" when it is no number', () => {
    expect(withdrawalFigures('12.5', 0.006).amount).toBe('￥12.50')
    expect(withdrawalFigures('', 0.006).amount).toBe('--')
    expect(withdrawalFigures('1e', 0.006).amount).toBe('--')
  })
})

describe('withdrawal amount validation', () => {
  it.each([
    // amount, balance, minimum setting, error
    ['12.5', 1000, '100', '提现金额必须为正整数'],
    ['0', 1000, '100', '提现金额必须为正整数'],
    ['000', 1000, '100', '提现金额必须为正整数'],
    ['', 1000, '100', '请输入提现金额'],
    ['   ', 1000, '100', '请输入提现金额'],
    ['-3', 1000, '100', '提现金额必须为正整数'],
    ['1e3', 5000, '100', '提现金额必须为正整数'],
    ['151', 150.5, '100', '提现金额不能超过账户余额'],
    ['150', 150.5, '100', ''],
    ['150', Number.NaN, '100', '账户余额未能读取，请刷新后重试'], // a balance not read (or not a number) lets nothing pass
    ['99', 1000, '100', '最低提现金额为100元'],
    ['50', 1000, '50.5', '最低提现金额为50.5元'],
    ['99', 1000, 100, '最低提现金额为100元'],
    ['1', 1000, '0', ''], // a minimum of 0 means none
    ['1', 1000, 'abc', ''], // neither does a minimum that is no number
    [' 120 ', 1000, '100', ''],
  ])('amount "%s" with balance %s and minimum %s gives "%s"', (amount, balance, minimum, error) => {
    expect(amountError(amount, balance, readMinimumAmount(minimum))).toBe(error)
  })

  it('tests every field and names each failure', () => {
    expect(validateWithdrawalForm(emptyWithdrawalForm(), 100, 0)).toEqual({
      amount: '请输入提现金额',
      method: '请选择提现方式',
      realName: '请输入真实姓名',
      contact: '',
      receiptImages: '',
    })
    const alipay = { ...emptyWithdrawalForm(), amount: '100', method: 'alipay', realName: ' 张三 ', contact: '  ' }
    expect(validateWithdrawalForm(alipay, 100, 0)).toMatchObject({ amount: '', realName: '', contact: '请输入提现账号', receiptImages: '' })
    const wechat = { ...emptyWithdrawalForm(), amount: '100', method: 'wechat', realName: '   ' }
    expect(validateWithdrawalForm(wechat, 100, 0)).toMatchObject({ realName: '请输入真实姓名', contact: '', receiptImages: '请至少上传一张收款码' })
  })
})

describe('withdrawal status badge', () => {
  it.each([
    [1, 1, '已通过', '提现成功', 'success'],
    [1, 0, '已通过', '已通过', 'info'],
    [2, 0, '已拒绝', '已拒绝', 'danger'],
    [0, 0, '待审核', '待审核', 'neutral'],
    [0, 1, '待审核', '待审核', 'neutral'],
  ])('status %s, pay status %s', (status, payStatus, statusText, text, tone) => {
    expect(withdrawalStatusBadge({ status, pay_status: payStatus, status_text: statusText })).toEqual({ text, tone })
  })
})
