/** The service's live list: one page of live rooms. */
import { apiGet } from './client'
import { API_ENDPOINTS } from './endpoints'

export interface LiveListQuery {
  page?: number
  limit?: number
  keyword?: string
}

/** GET the live list; resolves with the envelope's `data` (a page: `list` and `total`). */
export function getLiveList({ page = 1, limit = 10, keyword = '' }: LiveListQuery = {}): Promise<unknown> {
  return apiGet(API_ENDPOINTS.liveList, { params: { page, limit, keyword } })
}
