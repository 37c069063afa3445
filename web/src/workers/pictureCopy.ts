// Makes the smaller copy of a checked picture that the page shows in its place (see
// utils/pictureCopy.ts). It runs in a worker so that the page's thread never decodes the large
// picture (4096 x 4096 pixels hold the page's frames for most of a second there), nor turns its
// bytes into a Blob (for a file of 8 MiB the page's thread waits on the engine meanwhile).
interface CopyRequest {
  id: number
  /** The picture: a Blob, or the bytes of its file (`bytes` from `offset`, `length` long) of `type`. */
  picture?: Blob
  bytes?: ArrayBuffer
  offset?: number
  length?: number
  type?: string
  width: number
  height: number
}

self.onmessage = async (event: MessageEvent<CopyRequest>) => {
  const { id, width, height } = event.data
  let original: Blob | undefined
  try {
    const { bytes, offset = 0, length = bytes?.byteLength ?? 0, type = '' } = event.data
    original = event.data.picture ?? new Blob([new Uint8Array(bytes!, offset, length)], { type })
    const bitmap = await createImageBitmap(original, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' })
    const canvas = new OffscreenCanvas(width, height)
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0)
    bitmap.close()
    const copy = await canvas.convertToBlob({ type: 'image/png' })
    self.postMessage({ id, copy })
  } catch (error) {
    // The picture goes back as it came, or as the Blob made of its bytes.
    self.postMessage({ id, error: String(error), original })
  }
}
