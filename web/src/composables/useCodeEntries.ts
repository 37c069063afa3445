/**
 * The list of activation codes being typed. It always holds at least two entries, the filled ones
 * form an unbroken prefix, and exactly one blank entry follows the last filled one (two when none
 * is filled): with k codes typed it has max(k + 1, 2) entries.
 */
import { shallowRef } from 'vue'

export interface CodeEntry {
  id: string
  accountCode: string
}

export interface CodeEntryEdit {
  index: number
  field: string
  value: unknown
}

const MIN_ENTRIES = 2

export function isFilledEntry(entry: Pick<CodeEntry, 'accountCode'>): boolean {
  return String(entry.accountCode ?? '').trim() !== ''
}

function randomBase36(length: number): string {
  let text = ''
  while (text.length < length) text += Math.random().toString(36).slice(2)
  return text.slice(0, length)
}

/** "draft-" + milliseconds since the epoch + "-" + six random base-36 characters. */
export function createCodeEntry(accountCode = ''): CodeEntry {
  return { id: `draft-${Date.now()}-${randomBase36(6)}`, accountCode }
}

export function blankCodeEntries(): CodeEntry[] {
  return [createCodeEntry(), createCodeEntry()]
}

/** Copy with every code as text; surplus trailing blanks dropped, then topped up to the invariant. */
export function normalizeCodeEntries(entries: readonly CodeEntry[]): CodeEntry[] {
  const list = entries.map((entry) => ({ id: String(entry.id), accountCode: String(entry.accountCode ?? '') }))
  while (list.length > MIN_ENTRIES && !isFilledEntry(list[list.length - 1]) && !isFilledEntry(list[list.length - 2])) list.pop()
  while (list.length < MIN_ENTRIES) list.push(createCodeEntry())
  if (isFilledEntry(list[list.length - 1])) list.push(createCodeEntry())
  return list
}

/** Number of leading filled entries. */
function filledPrefixLength(entries: readonly CodeEntry[]): number {
  const first = entries.findIndex((entry) => !isFilledEntry(entry))
  return first < 0 ? entries.length : first
}

/**
 * The entries that have an input: entry 0, and each further one while the one before it is filled.
 */
export function visibleCodeEntries(entries: readonly CodeEntry[]): CodeEntry[] {
  return entries.slice(0, Math.min(entries.length, filledPrefixLength(entries) + 1))
}

/**
 * One keystroke in an input. Only `accountCode` of a shown entry can change; a code cleared to blank
 * clears every entry after it. The value is kept as typed (untrimmed).
 */
export function applyCodeEntryEdit(entries: readonly CodeEntry[], edit: CodeEntryEdit): CodeEntry[] {
  const { index, field, value } = edit
  if (field !== 'accountCode' || !Number.isInteger(index) || index < 0 || index >= visibleCodeEntries(entries).length) {
    return normalizeCodeEntries(entries)
  }
  const text = value === undefined || value === null ? '' : String(value)
  const list = entries.map((entry, position) => (position === index ? { ...entry, accountCode: text } : { ...entry }))
  if (text.trim() === '') {
    for (let position = index + 1; position < list.length; position += 1) list[position].accountCode = ''
  }
  return normalizeCodeEntries(list)
}

/** The trimmed codes in entry order up to the first blank one (duplicates kept). */
export function collectActivationCodes(entries: readonly CodeEntry[]): string[] {
  const codes: string[] = []
  for (const entry of entries) {
    const code = String(entry.accountCode ?? '').trim()
    if (!code) break
    codes.push(code)
  }
  return codes
}

export function useCodeEntries() {
  const entries = shallowRef<CodeEntry[]>(blankCodeEntries())

  function resetEntries(): void {
    entries.value = blankCodeEntries()
  }

  function updateEntry(edit: CodeEntryEdit): void {
    entries.value = applyCodeEntryEdit(entries.value, edit)
  }

  return { entries, resetEntries, updateEntry, codes: () => collectActivationCodes(entries.value) }
}
