import { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosInstance, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'

export interface FakeReply {
  status?: number
  data?: unknown
  headers?: Record<string, string>
  /** A transport failure without any answer (network down, refused, time-out). */
  networkError?: string
}

/** An axios transport that answers from a function and records every request it sees. */
export function fakeTransport(answer: (config: InternalAxiosRequestConfig) => FakeReply | Promise<FakeReply>) {
  const seen: InternalAxiosRequestConfig[] = []
  const adapter: AxiosAdapter = async (config) => {
    seen.push(config)
    const reply = await answer(config)
    if (reply.networkError !== undefined) {
      throw new AxiosError(reply.networkError, AxiosError.ERR_NETWORK, config, {}, undefined)
    }
    const status = reply.status ?? 200
    const response: AxiosResponse = {
      data: reply.data,
      status,
      statusText: String(status),
      headers: new AxiosHeaders(reply.headers ?? {}),
      config,
      request: {},
    }
    if (status >= 200 && status < 300) return response
    throw new AxiosError(`Request failed with status code ${status}`, AxiosError.ERR_BAD_RESPONSE, config, {}, response)
  }
  return { adapter, seen }
}

export function useTransport(client: AxiosInstance, answer: Parameters<typeof fakeTransport>[0]) {
  const transport = fakeTransport(answer)
  client.defaults.adapter = transport.adapter
  return transport
}

/** Settles pending promise callbacks (several rounds for chained awaits). */
export async function flushPromises(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve()
}

export function headerOf(config: InternalAxiosRequestConfig, name: string): unknown {
  return AxiosHeaders.from(config.headers as never).get(name)
}
