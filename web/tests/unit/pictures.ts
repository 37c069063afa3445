// Tiny real pictures of 37 x 21 pixels in each format the page reads the size of, made with
// ImageMagick, and a PNG header that announces 20,000 x 20,000 pixels.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))

const FILES = {
  png: '37x21.png',
  gif: '37x21.gif',
  jpeg: '37x21-baseline.jpg',
  'jpeg-progressive': '37x21-progressive.jpg',
  'webp-lossy': '37x21-lossy.webp',
  'webp-lossless': '37x21-lossless.webp',
  'webp-extended': '37x21-alpha.webp',
} as const

export function picture(kind: keyof typeof FILES): Uint8Array<ArrayBuffer> {
  return new Uint8Array(readFileSync(resolve(here, 'fixtures/pictures', FILES[kind])))
}

/** The PNG fixture with the width and height of its IHDR chunk replaced. */
export function withPngSize(png: Uint8Array, width: number, height: number): Uint8Array<ArrayBuffer> {
  const copy = Uint8Array.from(png)
  const view = new DataView(copy.buffer)
  view.setUint32(16, width)
  view.setUint32(20, height)
  return copy
}

/** A PNG that announces 20,000 x 20,000 pixels (the rest of the file is the tiny fixture's). */
export function hugePng(): Uint8Array<ArrayBuffer> {
  return withPngSize(picture('png'), 20000, 20000)
}

export const base64Of = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64')
