// The messages of a set of conversations (workstreams, scratch sessions, editor chats) and how
// they are kept in their table. Every message has one row: a non-text message is written at
// once; a reply's text is written 500 ms after its last chunk, and as it grows that same row is
// rewritten. A pending reply is written before any later message, so rows keep the chat's order,
// and each row keeps the time its message was made.
import { computed, ref } from 'vue'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import { nowMs } from '../shell/ids'

export type { ChatMessage } from '../shell/db/workstreamMessages'

export const SAVE_DELAY_MS = 500

/** The table of one kind of conversation. */
export interface ChatRows {
  /** Writes a new row and answers its id. */
  insert(ownerId: string, message: ChatMessage, createdAt: number): Promise<number>
  update(rowId: number, content: string): Promise<void>
  /** The owner's rows, oldest first. */
  list(ownerId: string): Promise<ChatMessage[]>
}

export interface ChatLogOptions {
  /** Console tags of failed writes and loads ("[persist-msg]", "[load-messages]"). */
  persistTag: string
  loadTag: string
}

export function createChatLog(rows: ChatRows, options: ChatLogOptions) {
  const messages = ref<Record<string, ChatMessage[]>>({})
  const thinking = ref<Record<string, string>>({})
  const processing = ref<Record<string, true>>({})
  const loaded = new Set<string>()
  // Conversations whose stored rows have been read (or that began empty in this run): until then an
  // empty chat is not known to be empty.
  const settled = ref<Record<string, true>>({})
  const settle = (id: string, done: boolean) => {
    if (done === (settled.value[id] === true)) return
    const { [id]: _, ...rest } = settled.value
    settled.value = done ? { ...rest, [id]: true } : rest
  }
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  // The growing reply of a conversation that waits for its save.
  const pendingText = new Map<string, ChatMessage>()
  // One chain of writes per conversation: a row exists before it is rewritten, in chat order.
  const writes = new Map<string, Promise<void>>()

  const messagesOf = (id: string): ChatMessage[] => messages.value[id] ?? []
  const thinkingOf = (id: string): string => thinking.value[id] ?? ''
  const isProcessing = (id: string): boolean => processing.value[id] === true
  const isLoaded = (id: string): boolean => loaded.has(id)
  const isLoading = (id: string): boolean => settled.value[id] !== true
  const processingIds = computed(() => Object.keys(processing.value))

  function markProcessing(id: string) {
    processing.value = { ...processing.value, [id]: true }
  }

  function clearProcessing(id: string) {
    if (!isProcessing(id)) return
    const { [id]: _, ...rest } = processing.value
    processing.value = rest
  }

  function enqueue(id: string, work: () => Promise<void>): Promise<void> {
    const next = (writes.get(id) ?? Promise.resolve())
      .then(work)
      .catch((error: unknown) => console.error(`${options.persistTag} failed:`, error))
    writes.set(id, next)
    return next
  }

  /** Writes the message's row, or rewrites its content once the row exists. Read at write time. */
  function save(id: string, message: ChatMessage): Promise<void> {
    return enqueue(id, async () => {
      if (message.rowId === undefined) message.rowId = await rows.insert(id, message, message.createdAt ?? nowMs())
      else await rows.update(message.rowId, message.content)
    })
  }

  /** Writes the conversation's pending reply now; resolves when its writes so far are done. */
  function flush(id: string): Promise<void> {
    clearTimeout(timers.get(id))
    timers.delete(id)
    const pending = pendingText.get(id)
    if (pending) {
      pendingText.delete(id)
      void save(id, pending)
    }
    return writes.get(id) ?? Promise.resolve()
  }

  function flushAll(): Promise<void> {
    return Promise.all([...new Set([...pendingText.keys(), ...writes.keys()])].map(flush)).then(() => {})
  }

  /** Appends a message and answers the stored (reactive) copy, so later edits reach the view. */
  function push(id: string, message: ChatMessage): ChatMessage {
    messages.value = { ...messages.value, [id]: [...messagesOf(id), message] }
    return messagesOf(id).at(-1)!
  }

  function appendText(id: string, chunk: string) {
    clearProcessing(id)
    const last = messagesOf(id).at(-1)
    let reply: ChatMessage
    if (last?.type === 'text') {
      last.content += chunk
      reply = last
    } else {
      reply = push(id, { type: 'text', content: chunk, createdAt: nowMs() })
    }
    pendingText.set(id, reply)
    clearTimeout(timers.get(id))
    timers.set(
      id,
      setTimeout(() => void flush(id), SAVE_DELAY_MS),
    )
  }

  /**
   * Appends a message and writes its row; a message equal to the last one (a failure reported both
   * as an event and as the failed call) is dropped. Answers whether it was added.
   */
  function addMessage(id: string, message: ChatMessage): boolean {
    if (!(message.type === 'status' && message.content.startsWith('> '))) clearProcessing(id)
    const last = messagesOf(id).at(-1)
    if (last?.type === message.type && last.content === message.content && last.toolName === message.toolName)
      return false
    void flush(id)
    const stored = push(id, { ...message, createdAt: message.createdAt ?? nowMs() })
    void save(id, stored)
    return true
  }

  function setThinking(id: string, text: string) {
    thinking.value = { ...thinking.value, [id]: text }
  }

  function appendThinking(id: string, text: string) {
    clearProcessing(id)
    setThinking(id, thinkingOf(id) + text)
  }

  function clearThinking(id: string) {
    const text = thinkingOf(id)
    if (text.trim() !== '') addMessage(id, { type: 'thinking', content: text })
    setThinking(id, '')
  }

  /**
   * Reads a conversation's stored messages once per run, unless it already has messages in
   * memory. Answers the list it rebuilt, or null when it kept what it had.
   */
  async function loadMessages(id: string): Promise<ChatMessage[] | null> {
    if (loaded.has(id)) return null
    loaded.add(id)
    try {
      const stored = await rows.list(id)
      if (stored.length === 0 || messagesOf(id).length > 0) return null
      const list: ChatMessage[] = []
      for (const message of stored) {
        const last = list.at(-1)
        // Older versions stored a growing reply in several rows.
        if (message.type === 'text' && last?.type === 'text') last.content += message.content
        else list.push(message)
      }
      messages.value = { ...messages.value, [id]: list }
      return list
    } catch (error) {
      console.error(`${options.loadTag} failed:`, error)
      return null
    } finally {
      settle(id, true)
    }
  }

  /** A new conversation: an empty chat that counts as loaded. */
  function startEmpty(id: string) {
    loaded.add(id)
    settle(id, true)
    messages.value = { ...messages.value, [id]: [] }
    setThinking(id, '')
  }

  /** Drops the conversation from memory; what is pending is written first. */
  function forget(id: string): Promise<void> {
    const written = flush(id)
    const drop = <T>(map: Record<string, T>) => {
      const { [id]: _, ...rest } = map
      return rest
    }
    messages.value = drop(messages.value)
    thinking.value = drop(thinking.value)
    clearProcessing(id)
    loaded.delete(id)
    settle(id, false)
    return written
  }

  /**
   * Drops the conversation without writing what is pending, as its rows are about to be deleted;
   * resolves once the writes already under way are done.
   */
  function discard(id: string): Promise<void> {
    clearTimeout(timers.get(id))
    timers.delete(id)
    pendingText.delete(id)
    return forget(id)
  }

  // Leaving the page (reload, quit) writes what is still pending.
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => void flushAll())
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') void flushAll()
    })
  }

  return {
    enqueue,
    messages,
    thinking,
    processing,
    processingIds,
    messagesOf,
    thinkingOf,
    isProcessing,
    isLoaded,
    isLoading,
    markProcessing,
    clearProcessing,
    appendText,
    addMessage,
    setThinking,
    appendThinking,
    clearThinking,
    loadMessages,
    startEmpty,
    forget,
    discard,
    flush,
    flushAll,
  }
}
