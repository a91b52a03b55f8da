// Each workstream's chat: its messages, its thinking text, whether it waits on the agent, and the
// tally of files it changed. Every message has one row: a non-text message is written at once; a
// reply's text is written 500 ms after its last chunk, and as it grows that same row is rewritten.
// A pending reply is written before any later message, so rows keep the order of the chat.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { insertMessage, listMessages, updateMessageContent, type ChatMessage } from '../shell/db/workstreamMessages'
import { nowMs } from '../shell/ids'

export type { ChatMessage } from '../shell/db/workstreamMessages'

export const SAVE_DELAY_MS = 500

export interface FileTally {
  count: number
  lastAction: string
}

export const useWorkstreamChatStore = defineStore('workstreamChat', () => {
  const messages = ref<Record<string, ChatMessage[]>>({})
  const thinking = ref<Record<string, string>>({})
  const processing = ref<Record<string, true>>({})
  const fileTallies = ref<Record<string, Record<string, FileTally>>>({})
  const loaded = new Set<string>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  // The growing reply of a workstream that waits for its save.
  const pendingText = new Map<string, ChatMessage>()
  // One chain of writes per workstream: a row exists before it is rewritten, in chat order.
  const writes = new Map<string, Promise<void>>()

  const messagesOf = (id: string): ChatMessage[] => messages.value[id] ?? []
  const thinkingOf = (id: string): string => thinking.value[id] ?? ''
  const isProcessing = (id: string): boolean => processing.value[id] === true
  const hasUnansweredQuestion = (id: string) => messagesOf(id).at(-1)?.type === 'question'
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
      .catch((error: unknown) => console.error('[persist-msg] failed:', error))
    writes.set(id, next)
    return next
  }

  /** Writes the message's row, or rewrites its content once the row exists. Read at write time. */
  function save(id: string, message: ChatMessage): Promise<void> {
    return enqueue(id, async () => {
      if (message.rowId === undefined) message.rowId = await insertMessage(id, message, message.createdAt ?? nowMs())
      else await updateMessageContent(message.rowId, message.content)
    })
  }

  /** Writes the workstream's pending reply now; resolves when its writes so far are done. */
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

  function addMessage(id: string, message: ChatMessage) {
    if (!(message.type === 'status' && message.content.startsWith('> '))) clearProcessing(id)
    const last = messagesOf(id).at(-1)
    if (last?.type === message.type && last.content === message.content && last.toolName === message.toolName) return
    void flush(id)
    const stored = push(id, { ...message, createdAt: message.createdAt ?? nowMs() })
    void save(id, stored)
    if (message.type === 'file_change' && message.filePath) {
      const tally = fileTallies.value[id] ?? {}
      const previous = tally[message.filePath]
      tally[message.filePath] = { count: (previous?.count ?? 0) + 1, lastAction: message.content || 'Edit' }
      fileTallies.value = { ...fileTallies.value, [id]: { ...tally } }
    }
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

  /** Reads a workstream's stored chat once per run, unless it already has messages in memory. */
  async function loadMessages(id: string) {
    if (loaded.has(id)) return
    loaded.add(id)
    try {
      const rows = await listMessages(id)
      if (rows.length === 0 || messagesOf(id).length > 0) return
      const list: ChatMessage[] = []
      const tally: Record<string, FileTally> = {}
      for (const message of rows) {
        const last = list.at(-1)
        // Older versions stored a growing reply in several rows.
        if (message.type === 'text' && last?.type === 'text') last.content += message.content
        else list.push(message)
        if (message.type === 'file_change' && message.filePath) {
          const previous = tally[message.filePath]
          tally[message.filePath] = { count: (previous?.count ?? 0) + 1, lastAction: message.content || 'Edit' }
        }
      }
      messages.value = { ...messages.value, [id]: list }
      fileTallies.value = { ...fileTallies.value, [id]: tally }
    } catch (error) {
      console.error('[load-messages] failed:', error)
    }
  }

  /** A new workstream: an empty chat that counts as loaded. */
  function startEmpty(id: string) {
    loaded.add(id)
    messages.value = { ...messages.value, [id]: [] }
    setThinking(id, '')
  }

  /** Drops the chat from memory; what is pending is written first. */
  function forget(id: string) {
    void flush(id)
    const drop = <T>(map: Record<string, T>) => {
      const { [id]: _, ...rest } = map
      return rest
    }
    messages.value = drop(messages.value)
    thinking.value = drop(thinking.value)
    fileTallies.value = drop(fileTallies.value)
    clearProcessing(id)
    loaded.delete(id)
  }

  // Leaving the page (reload, quit) writes what is still pending.
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => void flushAll())
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') void flushAll()
    })
  }

  return {
    messages,
    thinking,
    processing,
    fileTallies,
    processingIds,
    messagesOf,
    thinkingOf,
    isProcessing,
    hasUnansweredQuestion,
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
    flush,
    flushAll,
  }
})
