/**
 * A picture larger than the page ever shows is shown as a smaller copy made off the page's thread.
 * The engine decodes a picture on the page's thread when it first draws it, at width x height x 4
 * bytes: 4096 x 4096 pixels hold the page's frames for most of a second there, 2048 x 2048 still
 * several hundred milliseconds. A worker decodes it instead and gives back a PNG whose longer side
 * is `MAX_SHOWN_PICTURE_SIDE`, which the page decodes in a fraction of that time. The checked bytes
 * of a file are handed to the worker as they are: the page's thread does not turn them into a Blob
 * either. Only still pictures are copied (a copy would keep one frame of an animation); where the
 * page has no worker, or the copy fails, the picture is shown as it is.
 */
import type { PictureSize } from '@/utils/pictureSize'

/**
 * Longest side of a picture as the page shows it: every box that shows one (a chat picture at most
 * 320 px wide, receipts, avatars) is smaller than half of it, so a copy stays sharp at twice the
 * pixels of the screen.
 */
export const MAX_SHOWN_PICTURE_SIDE = 1024
export const PICTURE_COPY_TIMEOUT_MS = 20_000

const LOG = '[Pictures]'

interface CopyReply {
  id: number
  copy?: Blob
  /** On a failure, the picture as it came (a Blob, made of its bytes where those were sent). */
  original?: Blob
  error?: string
}

/** A picture to show: a Blob, or the checked bytes of its file and their type. */
export type PictureSource = Blob | { bytes: Uint8Array<ArrayBuffer>; type: string }

export interface ShownPicture {
  picture: Blob
  size: PictureSize
}

let worker: Worker | null = null
let lastId = 0
const waiting = new Map<number, (reply: CopyReply) => void>()
/** Copies are made one at a time: each decodes a large picture whole in the worker. */
let queue: Promise<unknown> = Promise.resolve()

function startWorker(): Worker {
  const started = new Worker(new URL('../workers/pictureCopy.ts', import.meta.url), { type: 'module' })
  started.onmessage = (event: MessageEvent<CopyReply>) => {
    waiting.get(event.data.id)?.(event.data)
    waiting.delete(event.data.id)
  }
  started.onerror = (event) => {
    event.preventDefault()
    console.warn(`${LOG} The picture worker failed:`, event.message)
    stopWorker()
  }
  return started
}

function stopWorker(): void {
  worker?.terminate()
  worker = null
  for (const answer of waiting.values()) answer({ id: 0, error: 'stopped' })
  waiting.clear()
}

/** The size of the copy of a picture of `size`: its longer side `MAX_SHOWN_PICTURE_SIDE`; null when it needs none. */
export function copySize(size: PictureSize): PictureSize | null {
  const longer = Math.max(size.width, size.height)
  if (longer <= MAX_SHOWN_PICTURE_SIDE || (size.frames ?? 1) > 1) return null
  const scale = MAX_SHOWN_PICTURE_SIDE / longer
  return { width: Math.max(1, Math.round(size.width * scale)), height: Math.max(1, Math.round(size.height * scale)) }
}

/**
 * The worker's reply for `picture`: the bytes of a file are handed over (not copied), so that on a
 * failure they come back only as the Blob the worker made of them, if it made one.
 */
function askWorker(picture: PictureSource, size: PictureSize): Promise<CopyReply> {
  worker ??= startWorker()
  const id = ++lastId
  const posted = worker
  return new Promise<CopyReply>((resolve) => {
    const timer = setTimeout(() => {
      console.warn(`${LOG} A smaller copy of a picture took longer than ${PICTURE_COPY_TIMEOUT_MS / 1000} s`)
      if (worker === posted) stopWorker()
    }, PICTURE_COPY_TIMEOUT_MS)
    waiting.set(id, (reply) => {
      clearTimeout(timer)
      if (reply.error || !reply.copy) console.warn(`${LOG} A smaller copy of a picture failed (${reply.error ?? 'no copy'})`)
      resolve(reply)
    })
    const request = { id, width: size.width, height: size.height }
    if (picture instanceof Blob) posted.postMessage({ ...request, picture })
    else {
      const { bytes, type } = picture
      posted.postMessage({ ...request, bytes: bytes.buffer, offset: bytes.byteOffset, length: bytes.byteLength, type }, [bytes.buffer])
    }
  })
}

/**
 * The picture as the page shows it, as a Blob: the picture itself, or, when it is larger than
 * `MAX_SHOWN_PICTURE_SIDE`, its smaller copy with the copy's size. Null only when its bytes went
 * to the worker and did not come back (the worker stopped or took too long).
 */
export function shownPicture(picture: Blob, size: PictureSize): Promise<ShownPicture>
export function shownPicture(picture: PictureSource, size: PictureSize): Promise<ShownPicture | null>
export async function shownPicture(picture: PictureSource, size: PictureSize): Promise<ShownPicture | null> {
  const smaller = copySize(size)
  if (!smaller || typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') {
    return { picture: picture instanceof Blob ? picture : new Blob([picture.bytes], { type: picture.type }), size }
  }
  const reply = queue.then(() => askWorker(picture, smaller))
  queue = reply
  const { copy, original } = await reply
  if (copy) return { picture: copy, size: smaller }
  if (picture instanceof Blob) return { picture, size }
  return original ? { picture: original, size } : null
}
