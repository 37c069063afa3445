import { afterEach, describe, expect, it } from 'vitest'
import { MAX_MEMBER_RECORDS } from '@/services/memberRecords'
import { keepMessage, readKeptMessages, type KeptMessage } from '@/services/chatUndelivered'

const message = (id: string, text: string): KeptMessage => ({
  id,
  messageType: 'text',
  text,
  imageUrl: '',
  fileName: '',
  author: '测试会员',
  time: '2024-05-29 16:27:40',
  state: 'undelivered',
  knownIds: [],
})

describe('undelivered chat messages kept per member', () => {
  afterEach(() => localStorage.clear())

  it('keeps the first member’s messages while more members than the usual record limit keep theirs', () => {
    const phones = Array.from({ length: MAX_MEMBER_RECORDS + 2 }, (_, i) => `1380013800${i}`)
    for (const [i, phone] of phones.entries()) expect(keepMessage(phone, message(`m${i}`, `第 ${i} 位会员的消息`))).toBe(true)
    for (const [i, phone] of phones.entries()) expect(readKeptMessages(phone).map((kept) => kept.text)).toEqual([`第 ${i} 位会员的消息`])
  })
})
