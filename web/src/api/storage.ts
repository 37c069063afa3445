/**
 * Local-storage access that never throws: a page without storage (or one that refuses access)
 * reads empty values and skips writes.
 */

export function getStorage(): Storage | null {
  try {
    const storage = globalThis.localStorage
    return storage ?? null
  } catch {
    return null
  }
}

export function readStorageItem(key: string): string | null {
  const storage = getStorage()
  if (!storage) return null
  try {
    return storage.getItem(key)
  } catch {
    return null
  }
}

export function writeStorageItem(key: string, value: string): boolean {
  const storage = getStorage()
  if (!storage) return false
  try {
    storage.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removeStorageItem(key: string): void {
  const storage = getStorage()
  if (!storage) return
  try {
    storage.removeItem(key)
  } catch {
    // nothing to clean up when storage refuses access
  }
}

/** Parses a stored JSON text; a missing, empty or malformed value gives undefined. */
export function readStoredJson(key: string): unknown {
  const text = readStorageItem(key)
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

/** ISO 8601 UTC time with milliseconds, the `updatedAt` of every record the page writes. */
export function nowIso(): string {
  return new Date().toISOString()
}

/** Session token keys, in lookup order. Sign-in writes only the first. */
export const TOKEN_KEYS = ['token', 'accessToken', 'access_token', 'authToken', 'userToken', 'Authorization'] as const

export const USER_STORAGE_KEY = 'user'

/** First non-empty token, exactly as stored; empty when there is none. */
export function readStoredToken(): string {
  for (const key of TOKEN_KEYS) {
    const value = readStorageItem(key)
    if (value) return value
  }
  return ''
}

export function clearStoredTokens(): void {
  for (const key of TOKEN_KEYS) removeStorageItem(key)
}

export function storeToken(token: string): void {
  writeStorageItem('token', token)
}

export function storeUser(user: Record<string, unknown>): void {
  writeStorageItem(USER_STORAGE_KEY, JSON.stringify(user))
}

/** The user record stored at sign-in; null when absent, empty, malformed or not an object. */
export function readStoredUser(): Record<string, unknown> | null {
  const value = readStoredJson(USER_STORAGE_KEY)
  if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>
  return null
}
