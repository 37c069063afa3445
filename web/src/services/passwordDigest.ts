/**
 * One-way digest of the local password: PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes,
 * a fresh 16-byte random salt for every write, 32 bytes of output.
 *
 * Stored as one text: "pbkdf2-sha256$<iterations>$<salt, Base64>$<digest, Base64>".
 * The iteration count travels with the record, so it can be raised later without breaking
 * passwords that are already stored. 310,000 rounds cost under a second per check (paid once
 * per sign-in or password change) while making every guess expensive for anyone who copies the
 * profile.
 */
import { base64OfBytes, bytesOfBase64 } from '@/utils/base64'

export const DIGEST_SCHEME = 'pbkdf2-sha256'
export const DIGEST_ITERATIONS = 310_000
export const SALT_BYTES = 16
const DIGEST_BITS = 256

async function derive(password: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const subtle = globalThis.crypto.subtle
  const key = await subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveBits'])
  const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations }, key, DIGEST_BITS)
  return new Uint8Array(bits)
}

/** Digest text of a password with a fresh salt. */
export async function hashSafeCode(password: string, iterations = DIGEST_ITERATIONS): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES))
  const digest = await derive(password, salt, iterations)
  return [DIGEST_SCHEME, String(iterations), base64OfBytes(salt), base64OfBytes(digest)].join('$')
}

interface ParsedDigest {
  iterations: number
  salt: Uint8Array
  digest: Uint8Array
}

export function parseSafeCodeDigest(stored: string): ParsedDigest | null {
  const parts = stored.split('$')
  if (parts.length !== 4 || parts[0] !== DIGEST_SCHEME) return null
  const iterations = Number(parts[1])
  if (!Number.isInteger(iterations) || iterations < 1 || iterations > 10_000_000) return null
  const salt = bytesOfBase64(parts[2])
  const digest = bytesOfBase64(parts[3])
  if (!salt || !digest || salt.length === 0 || digest.length !== DIGEST_BITS / 8) return null
  return { iterations, salt, digest }
}

/** True when the password produces the stored digest with the stored salt. */
export async function verifySafeCode(password: string, stored: string): Promise<boolean> {
  const parsed = parseSafeCodeDigest(stored)
  if (!parsed) return false
  const candidate = await derive(password, parsed.salt, parsed.iterations)
  let difference = 0
  for (let index = 0; index < candidate.length; index += 1) difference |= candidate[index] ^ parsed.digest[index]
  return difference === 0
}
