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
 * delivered, with its text or picture kept, until the member sends it again by HTTP. When those
 * records cannot be read, its outcome stays unknown, and they are asked again before it goes out
 * again. Until the service confirms it, the message is also kept for the member on this machine
 * (`chatUndelivered`), so that a new start of the chat, a change of member or a restart shows it
 * again, settled by the history loaded then.
 *
 * A socket that opened but whose sign-in the service has not confirmed within `AUTH_CONFIRM_MS`
 * is let go of and another one opened, with the usual backoff.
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
  findServiceCopy,
  mergeMessage,
  messageContent,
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
import { signedInPhone } from '@/services/identity'
import { forgetMessage, keepMessage, MAX_KNOWN_IDS, readKeptMessages, type KeptMessage, type KeptMessageState } from '@/services/chatUndelivered'

export type ChatConnectionState = 'idle' | 'connecting' | 'connected' | 'disconnected' | 'error'
/** Where the conversation's history stands: not asked for, on its way, shown, or failed. */
export type ChatHistoryState = 'idle' | 'loading' | 'loaded' | 'failed'

const log = unitLog('[CustomerService WS]')
/** Without an answer to the auth frame the socket counts as connected this long after it opened. */
export const AUTH_GRACE_MS = 800
/** A socket whose sign-in the service has not confirmed this long after it opened is replaced. */
export const AUTH_CONFIRM_MS = 5000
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
  const { pendingImages, addPendingImages, removePendingImage, clearPendingImages, takePendingImages } = useChatPendingImages()
  const connectionState = ref<ChatConnectionState>('idle')
  const historyState = ref<ChatHistoryState>('idle')

  let socket: WebSocket | null = null
  let heartbeatTimer: ReturnType<typeof setInterval> | null = null
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null
  let authGraceTimer: ReturnType<typeof setTimeout> | null = null
  let authConfirmTimer: ReturnType<typeof setTimeout> | null = null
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
  /** Messages whose settling by the service's records is under way. */
  const settling = new Set<string>()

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

  /** Appends a message; a copy of the member's message settles the bubble `into`, when it waits. */
  function appendMessage(message: ChatMessage, countUnread = false, into?: string): void {
    if (!message.sessionId) return
    const current = messagesBySession.value[message.sessionId]
    if (!current && message.sessionId !== activeSessionId.value && Object.keys(messagesBySession.value).length >= MAX_CONVERSATIONS) {
      log.warn(`message dropped: more than ${MAX_CONVERSATIONS} conversations`)
      return
    }
    const { list, outcome, replaced } = mergeMessage(current ?? [], message, undefined, into)
    if (outcome === 'duplicate') return
    messagesBySession.value = { ...messagesBySession.value, [message.sessionId]: list }
    if (replaced) forgetOwn(replaced.id)
    else if (message.pending) keepOwn(message)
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
      let list = restoreKept(messages, sessionId, true)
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
      if (!load.isStale()) {
        historyState.value = 'failed'
        // The member's unconfirmed messages show all the same, their outcome as far as it is known.
        const shown = messagesBySession.value[sessionId] ?? []
        const restored = restoreKept(shown, sessionId, false)
        if (restored !== shown) messagesBySession.value = { ...messagesBySession.value, [sessionId]: restored }
      }
      return []
    }
  }

  // ---- the member's unconfirmed messages, kept on this machine ------------------------------

  /** Whether a send or a check of the message is under way in this page. */
  function inFlight(id: string): boolean {
    return deliveryTimers.has(id) || sendingByHttp.has(id) || settling.has(id)
  }

  function keptState(message: ChatMessage): KeptMessageState {
    if (!message.undelivered) return 'sending'
    return message.outcomeUnknown ? 'unknown' : 'undelivered'
  }

  /** Keeps the member's unconfirmed message for the member signed in now. */
  function keepOwn(message: ChatMessage): void {
    if (message.role !== 'user' || !message.pending) return
    keepMessage(signedInPhone(), {
      id: message.id,
      messageType: message.messageType,
      text: message.text,
      imageUrl: message.imageUrl,
      fileName: message.fileName,
      author: message.author,
      time: message.time,
      state: keptState(message),
      knownIds: [...(message.knownIds ?? [])],
    })
  }

  function forgetOwn(id: string): void {
    forgetMessage(signedInPhone(), id)
  }

  function keptToMessage(kept: KeptMessage, sessionId: string, state: KeptMessageState): ChatMessage {
    return createChatMessage({
      id: kept.id,
      sessionId,
      role: 'user',
      author: kept.author || serviceDesk.value?.currentUserName || '用户',
      ...(kept.time ? { time: kept.time } : {}),
      messageType: kept.messageType,
      text: kept.text,
      imageUrl: kept.imageUrl,
      fileName: kept.fileName,
      pending: true,
      undelivered: state !== 'sending',
      outcomeUnknown: state === 'unknown',
      knownIds: kept.knownIds,
    })
  }

  /**
   * The list with the member's kept messages after it (those not in it already), settled by the
   * history just loaded (`historyRead`): when it lists one, that entry is the message and it is no
   * longer kept. Of the others, one whose send or check is under way here stays as it is; one whose
   * sending ended with the page that sent it is of unknown outcome, and one of unknown outcome the
   * history does not list is not delivered.
   */
  function restoreKept(list: ChatMessage[], sessionId: string, historyRead: boolean): ChatMessage[] {
    const kept = readKeptMessages(signedInPhone())
    if (kept.length === 0) return list
    const shownIds = new Set(list.map((message) => message.id))
    /** Entries of the history found to be the copy of a kept message: each is the copy of one. */
    const claimed = new Set<string>()
    let next = list
    for (const entry of kept) {
      if (shownIds.has(entry.id)) continue
      const copy = historyRead ? findServiceCopy(list, keptToMessage(entry, sessionId, entry.state), claimed) : null
      if (copy) {
        claimed.add(copy.id)
        forgetOwn(entry.id)
        continue
      }
      let state = entry.state
      if (!inFlight(entry.id)) {
        if (state === 'sending') state = 'unknown'
        else if (historyRead && state === 'unknown') state = 'undelivered'
        if (state !== entry.state) keepMessage(signedInPhone(), { ...entry, state })
      }
      next = [...next, keptToMessage(entry, sessionId, state)]
    }
    return next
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

  function stopAuthConfirm(): void {
    if (authConfirmTimer !== null) clearTimeout(authConfirmTimer)
    authConfirmTimer = null
  }

  /** The service confirmed the member's sign-in on the current socket. */
  function confirmSignIn(): void {
    reconnectAttempts = 0
    stopAuthConfirm()
  }

  /**
   * Marks the socket connected. Only the service's confirmation of the sign-in (`confirmed`) resets
   * the backoff: a socket counted as connected without it may still be replaced, and the waits
   * before the next ones grow as usual.
   */
  function markConnected(confirmed: boolean): void {
    if (confirmed) confirmSignIn()
    cancelReconnect()
    if (connectionState.value !== 'connected') {
      connectionState.value = 'connected'
      startHeartbeat()
    }
  }

  // A burst of frames is read in slices; frames of a socket let go of meanwhile are dropped unread.
  const inbox = useFrameInbox<WebSocket>('ChatInbox', (ws, data) => {
    if (isCurrent(ws)) handleFrame(data)
  })

  /** Lets go of the current socket quietly: no state change and no reconnect follow from it. */
  function closeSocket(): void {
    if (authGraceTimer !== null) clearTimeout(authGraceTimer)
    authGraceTimer = null
    stopAuthConfirm()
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
        // The service hands the member's conversation only to a socket it signed in.
        confirmSignIn()
        receiveMessage(frame)
        return
      case 'auth':
        markConnected(true)
        return
      case 'pong':
        if (connectionState.value === 'connecting') markConnected(false)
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
        if (isCurrent(ws) && connectionState.value === 'connecting') markConnected(false)
      }, AUTH_GRACE_MS)
      stopAuthConfirm()
      authConfirmTimer = setTimeout(() => {
        authConfirmTimer = null
        if (!isCurrent(ws)) return
        log.warn(`sign-in not confirmed within ${AUTH_CONFIRM_MS} ms: opening another socket`)
        stopHeartbeat()
        closeSocket()
        connectionState.value = 'error'
        scheduleReconnect()
      }, AUTH_CONFIRM_MS)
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
      stopAuthConfirm()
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

  /** Changes fields of a message; an unconfirmed one of the member is kept with its new state. */
  function updateMessage(message: ChatMessage, fields: Partial<ChatMessage>): void {
    const list = messagesBySession.value[message.sessionId]
    const index = list ? list.findIndex((candidate) => candidate.id === message.id) : -1
    if (!list || index < 0) return
    const next = list.slice()
    const updated = { ...list[index]!, ...fields }
    next[index] = updated
    messagesBySession.value = { ...messagesBySession.value, [message.sessionId]: next }
    if (updated.role !== 'user') return
    if (updated.pending) keepOwn(updated)
    else forgetOwn(updated.id)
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
   * Reads the service's records for the copy of a waiting message. `found`: the history lists it;
   * `missing`: it does not; `unread`: the history could not be read; `gone`: the message no longer
   * waits or the member changed meanwhile.
   */
  async function lookUpCopy(id: string, member: MemberTicket): Promise<{ outcome: 'found' | 'missing' | 'unread' | 'gone'; message?: ChatMessage; copy?: ChatMessage }> {
    settling.add(id)
    let entries: unknown[] | null
    try {
      entries = await fetchChatHistory(1, 30)
    } catch (error) {
      log.warn('history for a message without copy not loaded:', describeError(error))
      entries = null
    } finally {
      settling.delete(id)
    }
    const message = waitingMessage(id)
    if (!member.isCurrent() || !message) return { outcome: 'gone' }
    if (entries === null) return { outcome: 'unread', message }
    const shownIds = new Set((messagesBySession.value[message.sessionId] ?? []).map((candidate) => candidate.id))
    const history = newestHistoryEntries(entries, MAX_HISTORY_ENTRIES).map((entry) => historyEntryToMessage(entry, message.sessionId))
    const copy = findServiceCopy(history, message, shownIds)
    return copy ? { outcome: 'found', message, copy } : { outcome: 'missing', message }
  }

  /**
   * Settles a message the service sent no copy of, by its records: when the history lists it (a
   * member's entry of the same content neither shown nor known when it was sent), that entry takes
   * its place; otherwise it shows as not delivered, unless the service answered its HTTP send with
   * success (`taken`). When the records cannot be read, its outcome stays unknown.
   */
  async function settleWithService(id: string, member: MemberTicket, taken: boolean): Promise<void> {
    if (!waitingMessage(id)) return
    const { outcome, message, copy } = await lookUpCopy(id, member)
    if (!message) return
    if (outcome === 'found' && copy) {
      appendMessage(copy, false, id)
    } else if (taken) {
      updateMessage(message, { pending: false, undelivered: false, outcomeUnknown: false })
    } else if (outcome === 'unread') {
      log.warn('message of unknown outcome', `id=${id.slice(0, 64)}`)
      updateMessage(message, { undelivered: true, outcomeUnknown: true })
    } else {
      log.warn('message not delivered', `id=${id.slice(0, 64)}`)
      updateMessage(message, { undelivered: true, outcomeUnknown: false })
    }
  }

  /** A send that failed: a "no" of the service shows as not delivered; an unknown outcome asks its records. */
  function settleFailedSend(message: ChatMessage, member: MemberTicket, error: unknown): void {
    if (isServiceRefusal(error)) updateMessage(message, { undelivered: true, outcomeUnknown: false })
    else void settleWithService(message.id, member, false)
  }

  /** The service's ids of the member's messages shown with the same content: none is the copy of a new one. */
  function knownIdsFor(message: ChatMessage): string[] {
    const list = messagesBySession.value[message.sessionId] ?? []
    const content = messageContent(message)
    return list
      .filter((shown) => shown.role === 'user' && !shown.pending && shown.messageType === message.messageType && messageContent(shown) === content)
      .map((shown) => shown.id)
      .slice(-MAX_KNOWN_IDS)
  }

  /** Appends the member's message as pending and sends it; it is settled as the answer says. */
  async function sendOwnMessage(message: ChatMessage, member: MemberTicket): Promise<void> {
    appendMessage({ ...message, knownIds: knownIdsFor(message) })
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
    if (!text && pendingImages.value.length === 0) return
    const author = serviceDesk.value?.currentUserName || '用户'
    const sessionId = activeSessionId.value || DEFAULT_SESSION_ID
    // The send belongs to the member signed in now: after a change of member no further step of
    // it runs (no picture goes out under another token).
    const member = memberTicket()
    draft.value = ''
    const images = takePendingImages()
    // Pictures that are not yet messages of their own when a step fails are offered again.
    let becameMessages = 0
    try {
      if (text) {
        await sendOwnMessage(createChatMessage({ sessionId, role: 'user', author, messageType: 'text', text, pending: true }), member)
      }
      for (const image of images.list) {
        if (!member.isCurrent()) return
        const address = await uploadChatImage(image.file)
        if (!member.isCurrent()) return
        // An upload that names no address has not given the picture a place to be seen.
        if (!address) throw new Error('')
        becameMessages += 1
        await sendOwnMessage(createChatMessage({ sessionId, role: 'user', author, messageType: 'image', imageUrl: address, fileName: image.name, pending: true }), member)
      }
    } catch (error) {
      if (isMemberChanged(error) || !member.isCurrent()) return
      images.giveBack(images.list.slice(becameMessages))
      if (isApiError(error) && error.isMissingToken) return
      showFailToast(memberText(error, '消息发送失败，请稍后重试。'))
    }
  }

  /**
   * Sends a message shown as not delivered again, by HTTP; it waits as pending for the answer. One
   * whose outcome is not known goes out only once the service's records show they do not list it:
   * listed, it is settled by them; not readable, it stays unknown and nothing is sent.
   */
  async function resendMessage(id: string): Promise<void> {
    const message = waitingMessage(id)
    if (!message?.undelivered || inFlight(id)) return
    const member = memberTicket()
    updateMessage(message, { undelivered: false, outcomeUnknown: false })
    if (message.outcomeUnknown) {
      const { outcome, message: current, copy } = await lookUpCopy(id, member)
      if (!current) return
      if (outcome === 'found' && copy) {
        appendMessage(copy, false, id)
        return
      }
      if (outcome === 'unread') {
        updateMessage(current, { undelivered: true, outcomeUnknown: true })
        showFailToast('暂时无法确认这条消息是否已送达，请稍后再试。')
        return
      }
    }
    const sending = waitingMessage(id)
    if (!sending) return
    try {
      await postOwnMessage(sending)
    } catch (error) {
      if (isMemberChanged(error) || !member.isCurrent()) return
      settleFailedSend(sending, member, error)
      if (!(isApiError(error) && error.isMissingToken)) showFailToast(memberText(error, '消息发送失败，请稍后重试。'))
      return
    }
    if (member.isCurrent()) await settleWithService(id, member, true)
  }

  /** Removes a message of the member that was not delivered: it is neither shown nor kept any more. */
  function removeMessage(id: string): void {
    const message = waitingMessage(id)
    if (!message?.undelivered || inFlight(id)) return
    const list = messagesBySession.value[message.sessionId] ?? []
    messagesBySession.value = { ...messagesBySession.value, [message.sessionId]: list.filter((candidate) => candidate.id !== id) }
    forgetOwn(id)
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
    removeMessage,
    loadChatHistory,
  }
}
