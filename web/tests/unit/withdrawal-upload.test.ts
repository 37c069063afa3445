import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { showFailToast } from 'vant'
import { API_ORIGIN } from '@/api/config'
import { uploadedImageUrl, uploadImageFile } from '@/api/withdrawal'
import ImageUploader from '@/components/upload/ImageUploader.vue'
import { forgetCheckedPictures, PICTURE_TOO_LARGE_NOTE } from '@/composables/useCheckedPicture'
import { hugePng, picture as pictureBytes } from './pictures'

vi.mock('vant', async (importOriginal) => ({
  ...(await importOriginal<typeof import('vant')>()),
  showFailToast: vi.fn(),
  showToast: vi.fn(),
}))

const MB5 = 5 * 1024 * 1024

function picture(size = 4, name = 'receipt.png'): File {
  return new File([new Uint8Array(size)], name, { type: 'image/png' })
}

/** The pictures the previews ask for, by address: a small PNG unless given here. */
let picturesByAddress: Record<string, Uint8Array<ArrayBuffer>> = {}
const pictureRequests: string[] = []

function isUpload(address: unknown): boolean {
  return String(address).endsWith('/api/upload/image')
}

/** A preview's picture, read by the page's own check. */
function pictureReply(address: unknown): Response {
  pictureRequests.push(String(address))
  return new Response(picturesByAddress[String(address)] ?? pictureBytes('png'), { status: 200, headers: { 'content-type': 'image/png' } })
}

/** fetch answering each upload with the next text of the list (and each preview with its picture). */
function answerWith(...bodies: string[]) {
  const fetchMock = vi.fn(async (address: unknown) =>
    isUpload(address) ? new Response(bodies.shift() ?? '{}', { status: 200 }) : pictureReply(address),
  )
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

/** How many uploads went out through the fetch. */
function uploadsSent(fetchMock: ReturnType<typeof answerWith>): number {
  return fetchMock.mock.calls.filter(([address]) => isUpload(address)).length
}

beforeEach(() => {
  forgetCheckedPictures()
  picturesByAddress = {}
  pictureRequests.length = 0
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.mocked(showFailToast).mockClear()
  localStorage.clear()
})

describe('uploadImageFile', () => {
  it.each([
    ['nested data', { code: 0, data: { data: { image_url: ' /uploads/n.png ' } } }, '/uploads/n.png'],
    ['text data', { code: 200, data: ' https://cdn.example.com/a.png ' }, 'https://cdn.example.com/a.png'],
    ['only a path', { code: 0, data: { path: '/uploads/p.png' } }, '/uploads/p.png'],
    ['data before the whole reply', { code: 0, url: '/top.png', data: { fileUrl: '/inner.png' } }, '/inner.png'],
    ['order of the keys', { code: 0, data: { src: '/src.png', file_url: '/file.png', url: '  ' } }, '/file.png'],
    ['address on the reply itself', { code: 0, data: null, full_url: 'https://x.example/f.png' }, 'https://x.example/f.png'],
  ])('reads the address: %s', async (_name, reply, url) => {
    answerWith(JSON.stringify(reply))
    await expect(uploadImageFile(picture())).resolves.toBe(url)
  })

  it.each([
    ['code "0" as text, with a message', { code: '0', message: '上传通道关闭', data: { url: '/a.png' } }, '上传通道关闭'],
    ['code "0" as text', { code: '0', data: { url: '/a.png' } }, '上传失败'],
    ['not JSON', '<html>502</html>', '图片上传接口返回异常，请稍后重试'],
    ['no address', { code: 0, data: { name: 'a.png' } }, '上传成功，但未返回图片地址'],
  ])('fails: %s', async (_name, reply, message) => {
    answerWith(typeof reply === 'string' ? reply : JSON.stringify(reply))
    await expect(uploadImageFile(picture())).rejects.toThrow(message)
  })

  it('sends one multipart field with the raw token to the upload endpoint', async () => {
    localStorage.setItem('token', 'tk-1')
    const fetchMock = answerWith(JSON.stringify({ code: 0, data: { url: '/u.png' } }))
    const file = picture()
    await uploadImageFile(file)
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe(`${API_ORIGIN}/api/upload/image`)
    expect(init.headers).toEqual({ Authorization: 'tk-1' })
    expect([...(init.body as FormData).keys()]).toEqual(['file'])
  })

  it('takes exactly 5 MB and refuses one byte more without sending it', async () => {
    const fetchMock = answerWith(JSON.stringify({ code: 0, data: { url: '/big.png' } }))
    await expect(uploadImageFile(picture(MB5))).resolves.toBe('/big.png')
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await expect(uploadImageFile(picture(MB5 + 1))).rejects.toThrow('文件大小不能超过5.0MB')
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })

  it('refuses a value that is not a file', async () => {
    await expect(uploadImageFile('a.png')).rejects.toThrow('请选择有效的图片文件')
    await expect(uploadImageFile(new Blob(['x']))).rejects.toThrow('请选择有效的图片文件')
  })

  it('reads only texts as addresses', () => {
    expect(uploadedImageUrl({ data: { url: 42, path: '/p.png' } })).toBe('/p.png')
    expect(uploadedImageUrl('text')).toBe('')
  })
})

describe('ImageUploader', () => {
  beforeEach(() => localStorage.clear())

  /** Puts files on the hidden input and lets the uploads run. */
  async function choose(wrapper: ReturnType<typeof mount>, files: File[]) {
    const input = wrapper.find('input[type="file"]')
    Object.defineProperty(input.element, 'files', { value: files, configurable: true })
    await input.trigger('change')
    await flushPromises()
  }

  it('uploads the chosen files in order, toasts each failure and goes on', async () => {
    answerWith(
      JSON.stringify({ code: 0, data: { url: '/one.png' } }),
      JSON.stringify({ code: 500, message: '图片格式不支持' }),
      JSON.stringify({ code: 0, data: { path: '/three.png' } }),
    )
    const wrapper = mount(ImageUploader, { props: { modelValue: ['/held.png'], multiple: true, maxCount: 9 } })
    await choose(wrapper, [picture(4, 'a.png'), picture(4, 'b.png'), picture(4, 'c.png'), picture(MB5 + 1, 'd.png')])
    expect(wrapper.emitted('update:modelValue')).toEqual([[['/held.png', '/one.png', '/three.png']]])
    expect(wrapper.emitted('upload-success')).toEqual([[['/one.png', '/three.png']]])
    expect(vi.mocked(showFailToast).mock.calls).toEqual([['图片格式不支持'], ['文件大小不能超过5.0MB']])
  })

  it('stops at the maximum count', async () => {
    const fetchMock = answerWith(JSON.stringify({ code: 0, data: { url: '/one.png' } }), JSON.stringify({ code: 0, data: { url: '/two.png' } }))
    const wrapper = mount(ImageUploader, { props: { modelValue: ['/held.png'], multiple: true, maxCount: 2 } })
    await choose(wrapper, [picture(), picture()])
    expect(uploadsSent(fetchMock)).toBe(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[['/held.png', '/one.png']]])
  })

  it('holds no more than the maximum when a second choice is made while the first uploads', async () => {
    const answers: Array<(body: string) => void> = []
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise<Response>((resolve) => answers.push((body) => resolve(new Response(body, { status: 200 }))))),
    )
    const wrapper = mount(ImageUploader, {
      props: { modelValue: [], maxCount: 1, 'onUpdate:modelValue': (list: string[]) => wrapper.setProps({ modelValue: list }) },
    })
    await choose(wrapper, [picture(4, 'a.png')])
    // The input takes no choice while an upload runs; a change that comes anyway is still bounded.
    const input = wrapper.find('input[type="file"]')
    Object.defineProperty(input.element, 'files', { value: [picture(4, 'b.png')], configurable: true })
    input.element.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(answers).toHaveLength(2)
    answers[0](JSON.stringify({ code: 0, data: { url: '/a.png' } }))
    await flushPromises()
    answers[1](JSON.stringify({ code: 0, data: { url: '/b.png' } }))
    await flushPromises()
    expect(wrapper.emitted('update:modelValue')).toEqual([[['/a.png']]])
    expect(wrapper.props('modelValue')).toEqual(['/a.png'])
    // The preview's picture was asked for too: answered, so that no read of the page's pictures is left running.
    for (const answer of answers.slice(2)) answer('')
    await flushPromises()
    wrapper.unmount()
  })

  it.each([
    { name: 'one picture', files: ['a.png'], texts: ['上传中...'] },
    { name: 'two pictures', files: ['a.png', 'b.png'], texts: ['上传中 1/2', '上传中 2/2'] },
  ])('shows that an upload runs while $name go up, and takes no new choice meanwhile', async ({ files, texts }) => {
    const answers: Array<(body: string) => void> = []
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise<Response>((resolve) => answers.push((body) => resolve(new Response(body, { status: 200 }))))),
    )
    const wrapper = mount(ImageUploader, { props: { modelValue: [], multiple: files.length > 1, maxCount: 9 } })
    expect(wrapper.find('[role="status"]').exists()).toBe(false)
    await choose(wrapper, files.map((name) => picture(4, name)))
    for (const [index, text] of texts.entries()) {
      expect(wrapper.find('[role="status"]').text()).toBe(text)
      expect(wrapper.find('.image-uploader__tile:not(.image-uploader__tile--busy)').exists()).toBe(false)
      expect((wrapper.find('input[type="file"]').element as HTMLInputElement).disabled).toBe(true)
      answers[index](JSON.stringify({ code: 0, data: { url: `/${index}.png` } }))
      await flushPromises()
    }
    expect(wrapper.find('[role="status"]').exists()).toBe(false)
    expect((wrapper.find('input[type="file"]').element as HTMLInputElement).disabled).toBe(false)
  })

  it('shows previews through the API origin once their pictures were checked, removes one, and offers the tile only while room is left', async () => {
    answerWith()
    picturesByAddress['https://cdn.example.com/huge.png'] = hugePng()
    const wrapper = mount(ImageUploader, {
      props: { modelValue: ['/uploads/a.png', 'https://cdn.example.com/b.png', 'https://cdn.example.com/huge.png'], multiple: true, maxCount: 4 },
    })
    // Nothing reaches the engine before its header was read.
    expect(wrapper.findAll('img')).toHaveLength(0)
    await vi.waitFor(() => expect(wrapper.findAll('img')).toHaveLength(2))
    expect(pictureRequests).toEqual([`${API_ORIGIN}/uploads/a.png`, 'https://cdn.example.com/b.png', 'https://cdn.example.com/huge.png'])
    expect(wrapper.findAll('img').map((image) => [image.attributes('src')?.startsWith('blob:'), image.attributes('alt')])).toEqual([
      [true, '图片1'],
      [true, '图片2'],
    ])
    expect(wrapper.findAll('.image-uploader__preview').map((preview) => preview.attributes('data-picture'))).toEqual([
      '/uploads/a.png',
      'https://cdn.example.com/b.png',
      'https://cdn.example.com/huge.png',
    ])
    // The picture that announces 20,000 x 20,000 pixels stays a placeholder with its note.
    expect(wrapper.findAll('.image-uploader__preview')[2].text()).toBe(PICTURE_TOO_LARGE_NOTE)
    await wrapper.setProps({ modelValue: ['/uploads/a.png', 'https://cdn.example.com/b.png'], maxCount: 3 })
    expect(wrapper.find('.image-uploader__tile').text()).toBe('上传图片')
    expect(wrapper.find('input[type="file"]').attributes('accept')).toBe('image/*')
    await wrapper.findAll('.image-uploader__remove')[0].trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([[['https://cdn.example.com/b.png']]])

    await wrapper.setProps({ multiple: false, maxCount: 1 })
    expect(wrapper.find('.image-uploader__tile').exists()).toBe(false)
    await wrapper.setProps({ modelValue: [] })
    expect(wrapper.find('.image-uploader__tile').exists()).toBe(true)
    await wrapper.setProps({ disabled: true })
    expect(wrapper.find('.image-uploader__tile').exists()).toBe(false)
  })

  it('does nothing for an empty choice and clears the input after a choice', async () => {
    const fetchMock = answerWith(JSON.stringify({ code: 0, data: { url: '/one.png' } }))
    const wrapper = mount(ImageUploader)
    await choose(wrapper, [])
    expect(fetchMock).not.toHaveBeenCalled()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    const input = wrapper.find('input[type="file"]').element as HTMLInputElement
    const valueSetter = vi.spyOn(input, 'value', 'set')
    await choose(wrapper, [picture()])
    expect(valueSetter).toHaveBeenCalledWith('')
  })
})
