/**
 * The member's one conversation with support: history over the API, a WebSocket whose address the
 * API hands out (auth frame, heartbeat, reconnect with backoff), and sending text and pictures over
 * the socket with an HTTP fallback when the socket is not connected within 3 s.
 *
 * Every socket handler and timer acts only while its socket is still the current one, so a
 * replaced socket's late events never change the state of a newer connection.
 *
 * The conversation belongs to the member it was loaded for: `reset` drops all of it (socket,
 * messages, draft, pictures) at a change of member, and a send still under way for the last member
 * stops there. A history load keeps what is shown until its reply arrives; a failed load leaves it
 * as it was and says so in `historyState`.
 *
 * A message sent stays `pending` until the service's own copy of it comes back. Without a copy
 * within `DELIVERY_BOUND_MS` (or after an HTTP send whose outcome is not known) the service's
 * records settle it: the history lists it (it takes the service's record), or it shows as not
 * delivered, with its text or picture kept, until the member sends it again by HTTP.
 */
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef } from 'vue'
import { showFailToast } from 'vant'
import { fetchChatHistory, fetchChatSocketConfig, postChatMessage, uploadChatImage } from '@/api/chat'
import { isApiError, isServiceRefusal } from '@/api/client'
import { API_ORIGIN } from '@/api/config'
import { readStoredToken } from '@/api/storage'
import {
  authFrame,
  classifyFrame,
  createChatMessage,
  createDefaultSession,
  DEFAULT_AGENT_NAME,
  DEFAULT_PING_SECONDS,
  DEFAULT_SESSION_ID,
  heartbeatIntervalMs,
  historyEntryToMessage,
  MAX_CONVERSATIONS,
  MAX_FRAME_CHARS,
  MAX_HISTORY_ENTRIES,
  mergeMessage,
  messageSummary,
  newestHistoryEntries,
  normalizeIncomingMessage,
  PING_FRAME,
  reconnectDelay,
  resolveChatSocketUrl,
  sendFrame,
  type ChatMessage,
  type ChatMessageType,
  type ChatSession,
} from '@/utils/chatMessages'
import { addressForLog, describeError, unitLog } from '@/utils/log'
import { useChatPendingImages } from './useChatPendingImages'
import { isMemberChanged, MemberChangedError, memberTicket, type MemberTicket } from './useMemberScope'
import { useFrameInbox } from './useFrameInbox'
import type { ServiceDesk } from '@/views/service/serviceDesk'
import { memberText } from '@/utils/memberText'
import { latestOnly } from '@/utils/latestOnly'

export type ChatConnectionState = 'idle' | 'connecting' | 'connected' | 'disconnected' | 'error'
/** Where the conversation's history stands: not asked for, on its way, shown, or failed. */
export type ChatHistoryState = 'idle' | 'loading' | 'loaded' | 'failed'

const log = unitLog('[CustomerService WS]')
/** Without an answer to the auth frame the socket counts as connected this long after it opened. */
export const AUTH_GRACE_MS = 800
/** How long a send waits for the socket before it goes by HTTP. */
export const SEND_WAIT_MS = 3000
export const SEND_POLL_MS = 100
/** How long a message sent waits for the service's copy before the service's records are asked. */
export const DELIVERY_BOUND_MS = 10_000

const CONNECTION_LABELS: Readonly<Record<string, string>> = {
  error: '聊天通道连接异常',
  disconnected: '聊天通道已断开',
  connected: '在线',
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

function pageProtocol(): string {
  try {
    return globalThis.location?.protocol ?? ''
  } catch {
    return ''
  }
}

/** Text length of a socket frame; binary frames are not part of the protocol. */
function frameText(data: unknown): string | null {
  return typeof data === 'string' ? data : null
}

export function useCustomerServiceChat() {
  const serviceDesk = shallowRef<ServiceDesk | null>(null)
  const sessions = ref<ChatSession[]>([createDefaultSession()])
  const activeSessionId = ref(DEFAULT_SESSION_ID)
  const messagesBySession = shallowRef<Record<string, ChatMessage[]>>({})
  const draft = ref('')
  const { pendingImages, addPendingImages, removePendingImage, clearPendingImages } = useChatPendingImages()
  const connectionState = ref<ChatConnectionState>('idle')
  const historyState = ref<ChatHistoryState>('idle')

  let socket: WebSocket | null = null
  let heartbeatTimer: ReturnType<typeof setInterval> | null = null
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null
  let authGraceTimer: ReturnType<typeof setTimeout> | null = null
  let reconnectAttempts = 0
  let manualClose = false
  let pingIntervalSeconds: number = DEFAULT_PING_SECONDS
  let socketUrl = ''
  /** Connection attempts: connect, initialize and disconnect make a slower, older one stand down. */
  const attempts = latestOnly()
  /** History loads: only the newest reply is applied; a reset drops every one under way. */
  const historyLoads = latestOnly()
  /** The member the conversation shown was loaded for (none after a reset). */
  let shownFor: MemberTicket | null = null
  /** Set when the owning component is gone: no socket is opened for it any more. */
  let disposed = false
  /** The delivery bound of each message sent, by its local id. */
  const deliveryTimers = new Map<string, ReturnType<typeof setTimeout>>()
  /** Messages whose HTTP send is under way: that request's outcome settles them, not the bound. */
  const sendingByHttp = new Set<string>()

  const activeSession = computed(() => sessions.value.find((session) => session.id === activeSessionId.value) ?? null)
  const activeMessages = computed(() => messagesBySession.value[activeSessionId.value] ?? [])
  const canSend = computed(() => draft.value.trim() !== '' || pendingImages.value.length > 0)
  const connectionLabel = computed(() => CONNECTION_LABELS[connectionState.value] ?? '连接中...')

  function agentName(): string {
    return serviceDesk.value?.agent?.name || DEFAULT_AGENT_NAME
  }

  // ---- conversation ------------------------------------------------------------------------

  function updateSession(message: ChatMessage, countUnread: boolean): void {
    sessions.value = sessions.value.map((session) => {
      if (session.id !== message.sessionId) return session
      const unread = session.id === activeSessionId.value ? 0 : Math.max(0, session.unread + (countUnread ? 1 : 0))
      return { ...session, summary: messageSummary(message), waitingLabel: message.time, unread }
    })
  }

  function appendMessage(message: ChatMessage, countUnread = false): void {
    if (!message.sessionId) return
    const current = messagesBySession.value[message.sessionId]
    if (!current && message.sessionId !== activeSessionId.value && Object.keys(messagesBySession.value).length >= MAX_CONVERSATIONS) {
      log.warn(`message dropped: more than ${MAX_CONVERSATIONS} conversations`)
      return
    }
    const { list, outcome } = mergeMessage(current ?? [], message)
    if (outcome === 'duplicate') return
    messagesBySession.value = { ...messagesBySession.value, [message.sessionId]: list }
    updateSession(message, countUnread)
    log.info('message appended', `id=${message.id.slice(0, 64)} role=${message.role} type=${message.messageType}${outcome === 'merged' ? ' merged' : ''}`)
  }

  /**
   * Loads the history and puts it in place of the conversation's messages; messages that arrived
   * or were sent while it loaded stay, after it. A failure leaves the messages as they were.
   */
  async function loadChatHistory(sessionId: string = DEFAULT_SESSION_ID): Promise<ChatMessage[]> {
    const load = historyLoads.begin()
    const shownBefore = new Set(messagesBySession.value[sessionId] ?? [])
    historyState.value = 'loading'
    try {
      const entries = await fetchChatHistory(1, 30)
      if (load.isStale()) return []
      const kept = newestHistoryEntries(entries, MAX_HISTORY_ENTRIES)
      if (kept.length < entries.length) {
        log.warn(`history reply of ${entries.length} entries: the newest ${MAX_HISTORY_ENTRIES} kept`)
      }
      const messages: ChatMessage[] = []
      for (const entry of kept) {
        const message = historyEntryToMessage(entry, sessionId)
        if (message.text.length + message.imageUrl.length > MAX_FRAME_CHARS) {
          log.warn(`history entry dropped: longer than ${MAX_FRAME_CHARS} characters`)
          continue
        }
        messages.push(message)
      }
      let list = messages
      for (const message of messagesBySession.value[sessionId] ?? []) {
        if (!shownBefore.has(message)) list = mergeMessage(list, message).list
      }
      messagesBySession.value = { ...messagesBySession.value, [sessionId]: list }
      const last = list[list.length - 1]
      if (last) updateSession(last, false)
      historyState.value = 'loaded'
      return messages
    } catch (error) {
      log.warn('加载聊天记录失败:', describeError(error))
      if (!load.isStale()) historyState.value = 'failed'
      return []
    }
  }

  // ---- socket ------------------------------------------------------------------------------

  function isCurrent(candidate: WebSocket): boolean {
    return socket === candidate
  }

  function socketReady(): boolean {
    return socket !== null && socket.readyState === WebSocket.OPEN && connectionState.value === 'connected'
  }

  function stopHeartbeat(): void {
    if (heartbeatTimer !== null) clearInterval(heartbeatTimer)
    heartbeatTimer = null
  }

  function startHeartbeat(): void {
    stopHeartbeat()
    const every = heartbeatIntervalMs(pingIntervalSeconds)
    if (every === null) return
    const owner = socket
    heartbeatTimer = setInterval(() => {
      if (!owner || !isCurrent(owner) || owner.readyState !== WebSocket.OPEN) return
      try {
        owner.send(PING_FRAME)
      } catch (error) {
        log.warn('聊天 WebSocket 心跳发送失败:', describeError(error))
      }
    }, every)
  }

  function cancelReconnect(): void {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer)
    reconnectTimer = null
  }

  function scheduleReconnect(): void {
    if (manualClose || reconnectTimer !== null) return
    const wait = reconnectDelay(reconnectAttempts)
    reconnectAttempts += 1
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null
      void connect()
    }, wait)
  }

  function markConnected(): void {
    reconnectAttempts = 0
    cancelReconnect()
    connectionState.value = 'connected'
    startHeartbeat()
  }

  // A burst of frames is read in slices; frames of a socket let go of meanwhile are dropped unread.
  const inbox = useFrameInbox<WebSocket>('ChatInbox', (ws, data) => {
    if (isCurrent(ws)) handleFrame(data)
  })

  /** Lets go of the current socket quietly: no state change and no reconnect follow from it. */
  function closeSocket(): void {
    if (authGraceTimer !== null) clearTimeout(authGraceTimer)
    authGraceTimer = null
    const old = socket
    socket = null
    inbox.clear()
    if (!old) return
    old.onopen = null
    old.onmessage = null
    old.onerror = null
    old.onclose = null
    try {
      old.close(1000, 'release')
    } catch {
      // a socket that cannot be closed is already gone
    }
  }

  function handleFrame(data: unknown): void {
    const text = frameText(data)
    if (text === null) {
      log.warn('binary frame ignored')
      return
    }
    if (text.length > MAX_FRAME_CHARS) {
      log.warn(`frame dropped: ${text.length} characters exceed the limit of ${MAX_FRAME_CHARS}`)
      return
    }
    log.info('raw message event', `${text.length} characters`)
    let frame: unknown
    try {
      frame = JSON.parse(text)
    } catch {
      log.warn('message is not JSON, treating as text')
      receiveMessage(text)
      return
    }
    const kind = classifyFrame(frame)
    const record = frame as Record<string, unknown>
    log.info('parsed message event', `kind=${kind}${typeof record?.action === 'string' ? ` action=${record.action.slice(0, 40)}` : ''}`)
    switch (kind) {
      case 'chat':
        receiveMessage(frame)
        return
      case 'auth':
        markConnected()
        return
      case 'pong':
        if (connectionState.value === 'connecting') markConnected()
        return
      case 'error':
        log.warn('server returned error')
        connectionState.value = 'error'
        scheduleReconnect()
        return
      default:
        log.info('non-chat event ignored')
    }
  }

  function receiveMessage(frame: unknown): void {
    log.info('incoming payload before normalize', typeof frame === 'string' ? 'text' : 'frame')
    const message = normalizeIncomingMessage(frame, activeSessionId.value || DEFAULT_SESSION_ID, agentName())
    if (!message) {
      log.warn('payload ignored: unable to normalize as chat message')
      return
    }
    log.info('normalized message', `id=${message.id.slice(0, 64)} role=${message.role} type=${message.messageType} session=${message.sessionId}`)
    appendMessage(message, message.sessionId !== activeSessionId.value)
  }

  function openSocket(address: string, token: string): void {
    const ws = new WebSocket(address)
    socket = ws
    ws.onopen = () => {
      if (!isCurrent(ws)) return
      log.info('opened, sending auth')
      try {
        ws.send(authFrame(token))
      } catch (error) {
        log.warn('auth frame not sent:', describeError(error))
      }
      if (authGraceTimer !== null) clearTimeout(authGraceTimer)
      authGraceTimer = setTimeout(() => {
        authGraceTimer = null
        if (isCurrent(ws) && connectionState.value === 'connecting') markConnected()
      }, AUTH_GRACE_MS)
    }
    ws.onmessage = (event: MessageEvent) => {
      if (!isCurrent(ws)) return
      inbox.receive(ws, event.data)
    }
    ws.onerror = () => {
      if (!isCurrent(ws)) return
      log.warn('socket error')
      connectionState.value = 'error'
      scheduleReconnect()
    }
    ws.onclose = () => {
      if (!isCurrent(ws)) return
      log.info('closed, scheduling reconnect unless manually disconnected')
      connectionState.value = 'disconnected'
      stopHeartbeat()
      scheduleReconnect()
    }
  }

  async function connect(): Promise<void> {
    if (disposed || connectionState.value === 'connecting') return
    const token = readStoredToken()
    if (!token) {
      connectionState.value = 'error'
      showFailToast('请先登录后再联系客服')
      return
    }
    manualClose = false
    cancelReconnect()
    stopHeartbeat()
    closeSocket()
    connectionState.value = 'connecting'
    const attempt = attempts.begin()
    try {
      const config = await fetchChatSocketConfig()
      if (attempt.isStale()) return
      const address = resolveChatSocketUrl(config.ws_url, API_ORIGIN, pageProtocol())
      pingIntervalSeconds = config.ping_interval
      socketUrl = address
      log.info('config loaded', `raw=${addressForLog(config.ws_url)} resolved=${addressForLog(address)} pingInterval=${pingIntervalSeconds}`)
      if (!address) throw new Error('未获取到 WebSocket 地址')
      log.info('connecting', addressForLog(socketUrl))
      openSocket(address, token)
    } catch (error) {
      if (attempt.isStale()) return
      connectionState.value = 'error'
      if (!(isApiError(error) && error.isMissingToken)) showFailToast(memberText(error, '聊天通道连接失败，请稍后重试。'))
      scheduleReconnect()
    }
  }

  function release(): void {
    attempts.invalidate()
    manualClose = true
    cancelReconnect()
    stopHeartbeat()
    closeSocket()
  }

  function disconnect(): void {
    release()
    connectionState.value = 'idle'
  }

  /** Lets go of everything of the member: the socket closes and nothing of the conversation stays. */
  function reset(): void {
    disconnect()
    historyLoads.invalidate()
    shownFor = null
    stopDeliveryTimers()
    serviceDesk.value = null
    clearConversation()
  }

  /** Drops the conversation, its draft and pictures. */
  function clearConversation(): void {
    sessions.value = [createDefaultSession()]
    activeSessionId.value = DEFAULT_SESSION_ID
    messagesBySession.value = {}
    draft.value = ''
    clearPendingImages()
    historyState.value = 'idle'
  }

  /**
   * Starts the conversation over for the service desk record: the socket is replaced, the draft
   * and pictures dropped, and the history loaded; until it arrives the messages shown stay (those
   * of the same member only).
   */
  async function initialize(desk: ServiceDesk | null): Promise<void> {
    release()
    serviceDesk.value = desk ? (JSON.parse(JSON.stringify(desk)) as ServiceDesk) : null
    const shown = shownFor?.isCurrent() ? (messagesBySession.value[DEFAULT_SESSION_ID] ?? []) : []
    shownFor = memberTicket()
    clearConversation()
    if (shown.length > 0) messagesBySession.value = { [DEFAULT_SESSION_ID]: shown }
    connectionState.value = 'idle'
    const owner = attempts.join()
    await loadChatHistory(DEFAULT_SESSION_ID)
    // A newer initialize, a connect or a disconnect while the history loaded takes over.
    if (owner.isStale()) return
    await connect()
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      disposed = true
      stopDeliveryTimers()
    })
  }

  // ---- sending -----------------------------------------------------------------------------

  function sendOverSocket(content: string, type: ChatMessageType): boolean {
    if (!socketReady() || !socket) return false
    socket.send(sendFrame(content, type))
    return true
  }

  /** Sends over the socket, waiting for it up to `SEND_WAIT_MS`, else by HTTP; how it went out. */
  async function deliver(message: ChatMessage, member: MemberTicket): Promise<'socket' | 'http'> {
    const content = message.messageType === 'image' ? message.imageUrl : message.text
    if (sendOverSocket(content, message.messageType)) return 'socket'
    void connect()
    for (let waited = 0; waited < SEND_WAIT_MS; waited += SEND_POLL_MS) {
      await sleep(SEND_POLL_MS)
      if (!member.isCurrent()) throw new MemberChangedError()
      if (sendOverSocket(content, message.messageType)) return 'socket'
    }
    await postOwnMessage(message)
    return 'http'
  }

  async function postOwnMessage(message: ChatMessage): Promise<void> {
    sendingByHttp.add(message.id)
    try {
      await postChatMessage({ content: message.messageType === 'image' ? message.imageUrl : message.text, msg_type: message.messageType })
    } finally {
      sendingByHttp.delete(message.id)
    }
  }

  // ---- delivery ----------------------------------------------------------------------------

  /** The message with this local id while it still waits for the service, and its conversation. */
  function waitingMessage(id: string): ChatMessage | undefined {
    for (const list of Object.values(messagesBySession.value)) {
      const message = list.find((candidate) => candidate.id === id)
      if (message) return message.pending ? message : undefined
    }
    return undefined
  }

  function updateMessage(message: ChatMessage, fields: Partial<ChatMessage>): void {
    const list = messagesBySession.value[message.sessionId]
    const index = list ? list.findIndex((candidate) => candidate.id === message.id) : -1
    if (!list || index < 0) return
    const next = list.slice()
    next[index] = { ...list[index]!, ...fields }
    messagesBySession.value = { ...messagesBySession.value, [message.sessionId]: next }
  }

  function stopDeliveryTimers(): void {
    for (const timer of deliveryTimers.values()) clearTimeout(timer)
    deliveryTimers.clear()
  }

  /** Starts the message's delivery bound: without a copy by then, the service's records settle it. */
  function watchDelivery(message: ChatMessage, member: MemberTicket): void {
    const id = message.id
    const earlier = deliveryTimers.get(id)
    if (earlier !== undefined) clearTimeout(earlier)
    deliveryTimers.set(
      id,
      setTimeout(() => {
        deliveryTimers.delete(id)
        if (!member.isCurrent() || sendingByHttp.has(id) || !waitingMessage(id)) return
        log.warn(`no copy of a message sent within ${DELIVERY_BOUND_MS} ms: asking the history`)
        void settleWithService(id, member, false)
      }, DELIVERY_BOUND_MS),
    )
  }

  /**
   * Settles a message the service sent no copy of, by its records: when the history lists it (a
   * member's entry of the same content not shown yet), that entry takes its place; otherwise it
   * shows as not delivered, unless the service answered its HTTP send with success (`taken`).
   */
  async function settleWithService(id: string, member: MemberTicket, taken: boolean): Promise<void> {
    if (!waitingMessage(id)) return
    let entries: unknown[] = []
    try {
      entries = await fetchChatHistory(1, 30)
    } catch (error) {
      log.warn('history for a message without copy not loaded:', describeError(error))
    }
    const message = waitingMessage(id)
    if (!member.isCurrent() || !message) return
    const shownIds = new Set((messagesBySession.value[message.sessionId] ?? []).map((candidate) => candidate.id))
    const content = (candidate: ChatMessage) => (candidate.messageType === 'image' ? candidate.imageUrl : candidate.text)
    const copy = newestHistoryEntries(entries, MAX_HISTORY_ENTRIES)
      .map((entry) => historyEntryToMessage(entry, message.sessionId))
      .find((entry) => entry.role === 'user' && !shownIds.has(entry.id) && entry.messageType === message.messageType && content(entry) === content(message))
    if (copy) {
      appendMessage(copy)
      return
    }
    if (taken) updateMessage(message, { pending: false })
    else {
      log.warn('message not delivered', `id=${id.slice(0, 64)}`)
      updateMessage(message, { undelivered: true })
    }
  }

  /** A send that failed: a "no" of the service shows as not delivered; an unknown outcome asks its records. */
  function settleFailedSend(message: ChatMessage, member: MemberTicket, error: unknown): void {
    if (isServiceRefusal(error)) updateMessage(message, { undelivered: true })
    else void settleWithService(message.id, member, false)
  }

  /** Appends the member's message as pending and sends it; it is settled as the answer says. */
  async function sendOwnMessage(message: ChatMessage, member: MemberTicket): Promise<void> {
    appendMessage(message)
    watchDelivery(message, member)
    let way: 'socket' | 'http'
    try {
      way = await deliver(message, member)
    } catch (error) {
      if (member.isCurrent() && !isMemberChanged(error)) settleFailedSend(message, member, error)
      throw error
    }
    // Sent by HTTP and answered with success: the service took it; its record says where it stands.
    if (way === 'http') void settleWithService(message.id, member, true)
  }

  async function sendCurrentMessage(): Promise<void> {
    const text = draft.value.trim()
    const images = pendingImages.value.slice()
    if (!text && images.length === 0) return
    const author = serviceDesk.value?.currentUserName || '用户'
    const sessionId = activeSessionId.value || DEFAULT_SESSION_ID
    // The send belongs to the member signed in now: after a change of member no further step of
    // it runs (no picture goes out under another token).
    const member = memberTicket()
    draft.value = ''
    clearPendingImages()
    try {
      if (text) {
        await sendOwnMessage(createChatMessage({ sessionId, role: 'user', author, messageType: 'text', text, pending: true }), member)
      }
      for (const image of images) {
        if (!member.isCurrent()) return
        const address = await uploadChatImage(image.file)
        if (!member.isCurrent()) return
        // An upload that names no address has not given the picture a place to be seen.
        if (!address) throw new Error('')
        await sendOwnMessage(createChatMessage({ sessionId, role: 'user', author, messageType: 'image', imageUrl: address, fileName: image.name, pending: true }), member)
      }
    } catch (error) {
      if (isMemberChanged(error) || !member.isCurrent()) return
      if (isApiError(error) && error.isMissingToken) return
      showFailToast(memberText(error, '消息发送失败，请稍后重试。'))
    }
  }

  /** Sends a message shown as not delivered again, by HTTP; it waits as pending for the answer. */
  async function resendMessage(id: string): Promise<void> {
    const message = waitingMessage(id)
    if (!message?.undelivered || sendingByHttp.has(id)) return
    const member = memberTicket()
    updateMessage(message, { undelivered: false })
    try {
      await postOwnMessage(message)
    } catch (error) {
      if (isMemberChanged(error) || !member.isCurrent()) return
      settleFailedSend(message, member, error)
      if (!(isApiError(error) && error.isMissingToken)) showFailToast(memberText(error, '消息发送失败，请稍后重试。'))
      return
    }
    if (member.isCurrent()) await settleWithService(id, member, true)
  }

  return {
    serviceDesk,
    sessions,
    activeSessionId,
    activeSession,
    activeMessages,
    messagesBySession,
    draft,
    pendingImages,
    connectionState,
    connectionLabel,
    historyState,
    canSend,
    initialize,
    connect,
    disconnect,
    reset,
    addPendingImages,
    removePendingImage,
    sendCurrentMessage,
    resendMessage,
    loadChatHistory,
  }
}
