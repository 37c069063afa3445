/**
 * Pictures chosen for the next chat message: at most 6, each an image of at most 5 MB, each read
 * as a data URL for its preview. A choice with one bad file adds none of its files.
 */
import { ref } from 'vue'
import { showFailToast, showToast } from 'vant'
import { MAX_UPLOAD_SIZE } from '@/api/config'
import { createLocalId } from '@/utils/chatMessages'
import { latestOnly } from '@/utils/latestOnly'

export const MAX_PENDING_IMAGES = 6

export interface PendingImage {
  id: string
  file: File
  name: string
  size: number
  url: string
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('图片读取失败，请重新选择。')))
    reader.onerror = () => reject(new Error('图片读取失败，请重新选择。'))
    reader.readAsDataURL(file)
  })
}

function checkFile(file: File): void {
  if (typeof file.type !== 'string' || !file.type.startsWith('image/')) throw new Error('只能发送图片文件。')
  if (file.size > MAX_UPLOAD_SIZE) throw new Error('单张图片不能超过 5MB。')
}

/** Pictures taken for a send; those it could not send are given back, unless the list was cleared since. */
export interface TakenImages {
  list: readonly PendingImage[]
  giveBack: (images: readonly PendingImage[]) => void
}

export function useChatPendingImages() {
  const pendingImages = ref<PendingImage[]>([])
  /**
   * The list as it stands since its last clear: a choice still being read, or pictures given back
   * by a send, belong to it and are dropped once it was cleared (a new start, another member).
   */
  const lists = latestOnly()

  async function addPendingImages(files: ArrayLike<File> | null | undefined): Promise<void> {
    const chosen = files ? Array.from(files) : []
    if (chosen.length === 0) return
    const room = MAX_PENDING_IMAGES - pendingImages.value.length
    if (room <= 0) {
      showToast(`最多只能发送 ${MAX_PENDING_IMAGES} 张图片。`)
      return
    }
    const taken = chosen.slice(0, room)
    const list = lists.join()
    let added: PendingImage[]
    try {
      // Every file is checked before any is read, so a bad file costs no reading.
      taken.forEach(checkFile)
      added = []
      for (const file of taken) {
        added.push({ id: createLocalId('image'), file, name: file.name || 'image', size: file.size, url: await readAsDataUrl(file) })
      }
    } catch (error) {
      const message = error instanceof Error ? error.message : ''
      showFailToast(message || '图片添加失败，请重新选择。')
      return
    }
    // Cleared meanwhile (a new start, another member): the choice belonged to what was cleared.
    if (list.isStale()) return
    // The list may have changed while the files were read; the limit still holds.
    const space = MAX_PENDING_IMAGES - pendingImages.value.length
    pendingImages.value = [...pendingImages.value, ...added.slice(0, Math.max(0, space))]
    if (chosen.length > room) showToast(`已达到图片上限，最多支持 ${MAX_PENDING_IMAGES} 张。`)
  }

  function removePendingImage(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= pendingImages.value.length) return
    pendingImages.value = pendingImages.value.filter((_, position) => position !== index)
  }

  function clearPendingImages(): void {
    lists.invalidate()
    pendingImages.value = []
  }

  /** Empties the list for a send; what the send gives back comes first again, within the limit. */
  function takePendingImages(): TakenImages {
    const taken = pendingImages.value.slice()
    clearPendingImages()
    const list = lists.join()
    return {
      list: taken,
      giveBack(images) {
        if (images.length === 0 || list.isStale()) return
        const ids = new Set(images.map((image) => image.id))
        pendingImages.value = [...images, ...pendingImages.value.filter((image) => !ids.has(image.id))].slice(0, MAX_PENDING_IMAGES)
      },
    }
  }

  return { pendingImages, addPendingImages, removePendingImage, clearPendingImages, takePendingImages }
}
