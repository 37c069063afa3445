import { afterEach, describe, expect, it } from 'vitest'
import axios from 'axios'
import { apiClient } from '@/api/client'
import { getLiveList } from '@/api/live'
import { useTransport } from './helpers'

const adapter = apiClient.defaults.adapter

afterEach(() => {
  apiClient.defaults.adapter = adapter
})

describe('getLiveList', () => {
  it.each([
    { query: undefined, url: '/api/live/list?page=1&limit=10&keyword=' },
    { query: { page: 3, limit: 10, keyword: '' }, url: '/api/live/list?page=3&limit=10&keyword=' },
  ])('asks $url and resolves with the page', async ({ query, url }) => {
    const transport = useTransport(apiClient, () => ({ data: { code: 0, data: { list: [{ id: 1 }], total: 1 } } }))
    await expect(getLiveList(query)).resolves.toEqual({ list: [{ id: 1 }], total: 1 })
    const config = transport.seen[0]
    expect(config.method).toBe('get')
    expect(axios.getUri(config).endsWith(url)).toBe(true)
  })
})
