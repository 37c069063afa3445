// Makes the smaller copy of a checked picture that the page shows in its place (see
// utils/pictureCopy.ts). It runs in a worker so that the page's thread never decodes the large
// picture: decoding 4096 x 4096 pixels there holds the page's frames for most of a second.
interface CopyRequest {
  id: number
  picture: Blob
  width: number
  height: number
}

self.onmessage = async (event: MessageEvent<CopyRequest>) => {
  const { id, picture, width, height } = event.data
  try {
    const bitmap = await createImageBitmap(picture, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' })
    const canvas = new OffscreenCanvas(width, height)
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0)
    bitmap.close()
    const copy = await canvas.convertToBlob({ type: 'image/png' })
    self.postMessage({ id, copy })
  } catch (error) {
    self.postMessage({ id, error: String(error) })
  }
}
