/**
 * A reply whose payload must be a record (an overview, a page of a list). A success envelope that
 * carries anything else (nothing, a text, a list) is a failed load with the caller's own text, so
 * a broken reply never reads as figures of zero or as an empty list.
 */
import { isRecord, type PlainRecord } from '@/utils/records'

export function requireReplyRecord(reply: unknown, failureText: string): PlainRecord {
  if (!isRecord(reply)) throw new Error(failureText)
  return reply
}
