/**
 * The service's system info and system settings. The general settings live in one page-wide
 * store that loads once; the withdrawal settings are asked for again on every call.
 */
import { reactive, ref } from 'vue'
import { apiGet } from '@/api/client'
import { API_ENDPOINTS } from '@/api/endpoints'
import { describeError } from '@/utils/log'
import { asRecord, isFilled, isPresent, toFiniteNumber, toText, type PlainRecord } from '@/utils/records'

export interface SystemInfo {
  systemName: string
  systemIntro: string
}

export interface SystemSettings {
  inviteCode: string
  shareLink: string
  /** Minimum withdrawal; the text "100" by default, a number when the service sends one. */
  withdrawMinAmount: string | number
  /** The notice is on when this reads as the number 1 (the text "1" included). */
  systemNoticeEnabled: number | string
  systemNoticeTitle: string
  systemNoticeContent: string
  serviceCenterSubtitle: string
}

export interface WithdrawSettings {
  feeRate: number
  withdrawRequirement: string
}

export const DEFAULT_SYSTEM_SETTINGS: Readonly<SystemSettings> = Object.freeze({
  inviteCode: '',
  shareLink: '',
  withdrawMinAmount: '100',
  systemNoticeEnabled: 0,
  systemNoticeTitle: '',
  systemNoticeContent: '',
  serviceCenterSubtitle: '',
})

export const DEFAULT_WITHDRAW_FEE_RATE = 0.006

export async function fetchSystemInfo(): Promise<SystemInfo> {
  const data = asRecord(await apiGet(API_ENDPOINTS.systemInfo))
  return { systemName: toText(data.system_name), systemIntro: toText(data.system_intro) }
}

/** First present candidate (neither undefined nor null). */
function firstPresent(...candidates: unknown[]): unknown {
  return candidates.find(isPresent)
}

/** First candidate that is present and not an empty text. */
function firstFilled(...candidates: unknown[]): unknown {
  return candidates.find(isFilled)
}

function allValue(all: PlainRecord, name: string): unknown {
  return asRecord(all[name]).value
}

/** Keeps primitive setting values as sent (a number stays a number); anything else is absent. */
function settingValue(value: unknown): string | number | undefined {
  if (typeof value === 'string' || typeof value === 'number') return value
  if (typeof value === 'boolean') return value ? 1 : 0
  return undefined
}

/** The settings as the service sends them, before the store's defaults. */
export function readSystemSettings(reply: unknown): Partial<SystemSettings> {
  const root = asRecord(reply)
  const grouped = asRecord(root.grouped)
  const system = asRecord(grouped.system)
  const earnings = asRecord(grouped.earnings)
  const all = asRecord(root.all)
  const text = (value: unknown) => (isPresent(value) ? toText(value) : undefined)
  // A text setting sent as `false` counts as absent: the next source or the default applies,
  // never the text "false".
  const firstFilledText = (...candidates: unknown[]) => text(firstFilled(...candidates.filter((value) => value !== false)))
  const firstPresentText = (...candidates: unknown[]) => text(firstPresent(...candidates.filter((value) => value !== false)))
  return {
    inviteCode: firstFilledText(root.invite_code),
    shareLink: firstFilledText(root.share_link),
    withdrawMinAmount: settingValue(firstPresent(earnings.withdraw_min_amount, allValue(all, 'withdraw_min_amount'))),
    systemNoticeEnabled: settingValue(firstPresent(system.system_notice_enabled, root.system_notice_enabled)),
    systemNoticeTitle: firstFilledText(system.system_notice_title, root.system_notice_title),
    systemNoticeContent: firstFilledText(system.system_notice_content, root.system_notice_content),
    serviceCenterSubtitle: firstPresentText(system.service_center_subtitle, allValue(all, 'service_center_subtitle')),
  }
}

export async function fetchSystemSettings(): Promise<Partial<SystemSettings>> {
  return readSystemSettings(await apiGet(API_ENDPOINTS.systemSettings))
}

/** Every empty, zero or false value falls back to its default. */
export function withSettingDefaults(read: Partial<SystemSettings>): SystemSettings {
  const result = { ...DEFAULT_SYSTEM_SETTINGS } as SystemSettings
  for (const key of Object.keys(DEFAULT_SYSTEM_SETTINGS) as (keyof SystemSettings)[]) {
    const value = read[key]
    if (value !== undefined && value !== null && value !== '' && value !== 0) {
      ;(result as unknown as Record<string, unknown>)[key] = value
    }
  }
  return result
}

export function readWithdrawSettings(reply: unknown): WithdrawSettings {
  const root = asRecord(reply)
  const grouped = asRecord(root.grouped)
  const all = asRecord(root.all)
  const section = asRecord([grouped.earnings, root.earnings].find((value) => isPresent(value)))
  const feeRate = firstPresent(section.withdraw_fee_rate, allValue(all, 'withdraw_fee_rate'), root.fee_rate)
  const requirement = firstPresent(section.withdraw_requirement, allValue(all, 'withdraw_requirement'), root.withdraw_requirement)
  return {
    feeRate: isPresent(feeRate) ? toFiniteNumber(feeRate, DEFAULT_WITHDRAW_FEE_RATE) : DEFAULT_WITHDRAW_FEE_RATE,
    withdrawRequirement: toText(requirement),
  }
}

export async function fetchWithdrawSettings(): Promise<WithdrawSettings> {
  return readWithdrawSettings(await apiGet(API_ENDPOINTS.systemSettings))
}

// The page-wide settings store.
const systemSettings = reactive<SystemSettings>({ ...DEFAULT_SYSTEM_SETTINGS })
const isLoading = ref(false)
const hasLoaded = ref(false)

/** Loads the settings once per page; a caller during a running load gets the current record at once. */
export async function loadSystemSettings(): Promise<SystemSettings> {
  if (hasLoaded.value || isLoading.value) return systemSettings
  isLoading.value = true
  try {
    const read = await fetchSystemSettings()
    Object.assign(systemSettings, withSettingDefaults(read))
    hasLoaded.value = true
  } catch (error) {
    console.warn('[SystemSettings] Failed to load system settings:', describeError(error))
  } finally {
    isLoading.value = false
  }
  return systemSettings
}

export function useSystemSettings() {
  return { systemSettings, isLoading, hasLoaded, loadSystemSettings }
}

/** Back to the state of a fresh page (tests only). */
export function resetSystemSettingsStore(): void {
  Object.assign(systemSettings, DEFAULT_SYSTEM_SETTINGS)
  isLoading.value = false
  hasLoaded.value = false
}
