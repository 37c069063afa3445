// For views whose tests look at which address a picture is shown from: every address counts as
// checked and is shown as it is. The check itself is tested in checked-picture.test.ts. Use as
//   vi.mock('@/composables/useCheckedPicture', async () => (await import('./passThroughPictures')).passThroughPictures())
import { vi } from 'vitest'
import { computed, ref, toValue, type MaybeRefOrGetter } from 'vue'

type Module = typeof import('@/composables/useCheckedPicture')

export async function passThroughPictures(): Promise<Module> {
  const actual = await vi.importActual<Module>('@/composables/useCheckedPicture')
  const useCheckedPicture = (source: MaybeRefOrGetter<string | Blob | null | undefined>) => ({
    url: computed(() => {
      const value = toValue(source)
      return typeof value === 'string' ? value : ''
    }),
    status: ref('ready' as const),
    note: ref(''),
  })
  return { ...actual, useCheckedPicture } as unknown as Module
}
