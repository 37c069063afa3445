/**
 * A chosen avatar file turned into a 320 x 320 JPEG data URL: checked, read, loaded and cropped
 * to its centred square. Nothing is sent anywhere.
 */
import { isPictureWithinBound, MAX_PICTURE_SIDE, pictureSizeOfBlob, type PictureSize } from '@/utils/pictureSize'

export const AVATAR_SIZE = 320
export const AVATAR_JPEG_QUALITY = 0.9
export const MAX_AVATAR_BYTES = 5 * 1024 * 1024

/** A failure whose message is shown to the member as it is. */
export class AvatarError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'AvatarError'
  }
}

/** The refusal message for a file, or an empty text when it may be used. */
export function avatarFileProblem(file: Pick<File, 'type' | 'size'>): string {
  if (!String(file.type ?? '').startsWith('image/')) return '请上传图片文件'
  if (file.size > MAX_AVATAR_BYTES) return '图片大小不能超过5MB'
  return ''
}

export const AVATAR_TOO_LARGE_TEXT = `图片尺寸不能超过${MAX_PICTURE_SIDE}×${MAX_PICTURE_SIDE}像素`
export const AVATAR_UNKNOWN_FORMAT_TEXT = '无法识别图片格式，请上传PNG、JPEG、GIF或WebP图片'

/**
 * The refusal message for a picture's size read from its header, or an empty text when it may be
 * decoded: the engine decodes a picture whole, and a small file can hold 20,000 x 20,000 pixels.
 */
export function avatarSizeProblem(size: PictureSize | null): string {
  if (!size) return AVATAR_UNKNOWN_FORMAT_TEXT
  return isPictureWithinBound(size) ? '' : AVATAR_TOO_LARGE_TEXT
}

async function readPictureSize(file: Blob): Promise<PictureSize | null> {
  try {
    return await pictureSizeOfBlob(file)
  } catch {
    throw new AvatarError('图片读取失败')
  }
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      if (typeof reader.result === 'string' && reader.result) resolve(reader.result)
      else reject(new AvatarError('图片读取失败'))
    }
    reader.onerror = () => reject(new AvatarError('图片读取失败'))
    reader.readAsDataURL(file)
  })
}

export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new AvatarError('图片加载失败'))
    image.src = src
  })
}

export interface SquareCrop {
  sx: number
  sy: number
  side: number
}

/** The centred square of a picture: its side is the shorter of width and height. */
export function centredSquare(width: number, height: number): SquareCrop {
  const side = Math.min(width, height)
  return { sx: (width - side) / 2, sy: (height - side) / 2, side }
}

type CanvasFactory = () => HTMLCanvasElement

/** Draws the centred square over the whole 320 x 320 canvas; without a 2D context the uncropped data URL is used. */
export function cropToAvatar(image: HTMLImageElement, sourceDataUrl: string, createCanvas: CanvasFactory = () => document.createElement('canvas')): string {
  const canvas = createCanvas()
  canvas.width = AVATAR_SIZE
  canvas.height = AVATAR_SIZE
  const context = canvas.getContext('2d')
  if (!context) return sourceDataUrl
  const width = image.naturalWidth || image.width
  const height = image.naturalHeight || image.height
  const { sx, sy, side } = centredSquare(width, height)
  context.clearRect(0, 0, AVATAR_SIZE, AVATAR_SIZE)
  context.drawImage(image, sx, sy, side, side, 0, 0, AVATAR_SIZE, AVATAR_SIZE)
  return canvas.toDataURL('image/jpeg', AVATAR_JPEG_QUALITY)
}

/** The avatar data URL for a chosen file; rejects with an `AvatarError` carrying the member's message. */
export async function avatarFromFile(file: File, createCanvas?: CanvasFactory): Promise<string> {
  const problem = avatarFileProblem(file) || avatarSizeProblem(await readPictureSize(file))
  if (problem) throw new AvatarError(problem)
  const dataUrl = await readFileAsDataUrl(file)
  const image = await loadImage(dataUrl)
  return cropToAvatar(image, dataUrl, createCanvas)
}
