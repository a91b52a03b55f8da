// The messages of a set of conversations (workstreams, scratch sessions, editor chats) and how
// they are kept in their table. Every message has one row: a non-text message is written at
// once; a reply's text is written 500 ms after its last chunk, and as it grows that same row is
// rewritten. A pending reply is written before any later message, so rows keep the chat's order,
// and each row keeps the time its message was made.
//
// Where the table reads pages, the page holds a window of each conversation, not its history: a
// conversation read from its rows starts with its newest page, the one on screen reads older pages
// as its view scrolls back and keeps them while it is scrolled back, and the others (and the one on
// screen while it follows its newest message) keep only their newest messages.
import { computed, ref, toRaw } from 'vue'
import type { ChatRows, RowCursor } from '../shell/db/chatMessageTable'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import { nowMs } from '../shell/ids'

export type { ChatMessage } from '../shell/db/workstreamMessages'
export type { ChatRows }

export const SAVE_DELAY_MS = 500
/** Rows read at a time, at first and then as the view scrolls back. */
export const PAGE_ROWS = 100
/** Messages a conversation keeps while it is not on screen, or on screen at its newest message. */
export const KEEP_HIDDEN = 100
// A hidden conversation is cut back once it holds this many more, so cutting is not done per message.
const TRIM_SLACK = 50

export interface ChatLogOptions {
  /** Console tags of failed writes and loads ("[persist-msg]", "[load-messages]"). */
  persistTag: string
  loadTag: string
}

/** Stored rows as messages: older versions stored a growing reply in several rows. */
function joinReplies(stored: readonly ChatMessage[]): ChatMessage[] {
  const list: ChatMessage[] = []
  for (const message of stored) {
    const last = list.at(-1)
    if (message.type === 'text' && last?.type === 'text') last.content += message.content
    else list.push(message)
  }
  return list
}

export function createChatLog(rows: ChatRows, options: ChatLogOptions) {
  const messages = ref<Record<string, ChatMessage[]>>({})
  const thinking = ref<Record<string, string>>({})
  const processing = ref<Record<string, true>>({})
  // Conversations whose table holds rows older than the oldest message in memory.
  const older = ref<Record<string, true>>({})
  // Where the next older page ends, per conversation with `older`.
  const oldest = new Map<string, RowCursor>()
  // Bumped when a conversation's window is cut or dropped: an older page read before is stale.
  const windowTurn = new Map<string, number>()
  // The conversation on screen keeps every page it read while its view is scrolled back; the others
  // are cut back, and so is it while it follows its newest message (an agent looping all day).
  let shown: string | null = null
  let shownScrolledBack = false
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
  const hasOlder = (id: string): boolean => older.value[id] === true
  const processingIds = computed(() => Object.keys(processing.value))

  // Keyed writes and deletes: a change to one conversation wakes only what reads that one.
  function markProcessing(id: string) {
    processing.value[id] = true
  }

  function clearProcessing(id: string) {
    if (isProcessing(id)) delete processing.value[id]
  }

  function enqueue(id: string, work: () => Promise<void>): Promise<void> {
    const next = (writes.get(id) ?? Promise.resolve())
      .then(work)
      .catch((error: unknown) => console.error(`${options.persistTag} failed:`, error))
    writes.set(id, next)
    return next
  }

  const cursorOf = (message: ChatMessage): RowCursor => ({
    createdAt: message.createdAt ?? 0,
    rowId: message.rowId ?? Number.MAX_SAFE_INTEGER,
  })

  function markOlder(id: string, before: RowCursor) {
    oldest.set(id, before)
    older.value[id] = true
  }

  function clearOlder(id: string) {
    oldest.delete(id)
    if (hasOlder(id)) delete older.value[id]
  }

  /** Cuts a conversation that is not on screen back to its newest messages; the rest stays in its rows. */
  function trim(id: string) {
    const list = messages.value[id]
    if (!rows.page || !list || list.length <= KEEP_HIDDEN) return
    // Read through the plain array: this runs for every message a busy hidden chat gets while its
    // writes are behind, and a reactive read of each row would cost more than the cut itself.
    const plain = toRaw(list)
    // Only written messages can be read back, and the first one kept marks where the older page
    // ends, so the cut stops before the first message still being written.
    let cut = plain.length - KEEP_HIDDEN
    for (let i = 0; i <= cut; i++) {
      if (plain[i]!.rowId === undefined) cut = i - 1
    }
    // A cut of a few rows would move the whole list for little: wait for the writes to catch up.
    if (cut < Math.min(TRIM_SLACK / 2, plain.length - KEEP_HIDDEN)) return
    markOlder(id, cursorOf(plain[cut]!))
    windowTurn.set(id, (windowTurn.get(id) ?? 0) + 1)
    list.splice(0, cut)
  }

  const keepsAll = (id: string) => id === shown && shownScrolledBack

  /** The conversation the view shows (null: none); the one shown before is cut back. */
  function setShown(id: string | null) {
    if (shown === id) return
    const before = shown
    shown = id
    shownScrolledBack = false
    if (before !== null) trim(before)
  }

  /**
   * Whether the view of the conversation on screen is scrolled back from its newest message: then it
   * keeps what it reads; back at the end, it is cut back to its window as it grows.
   */
  function setScrolledBack(id: string, back: boolean) {
    if (id !== shown || shownScrolledBack === back) return
    shownScrolledBack = back
    if (!back && messagesOf(id).length > KEEP_HIDDEN + TRIM_SLACK) trim(id)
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
    const list = messages.value[id]
    if (list) list.push(message)
    else messages.value[id] = [message]
    if (!keepsAll(id) && messagesOf(id).length > KEEP_HIDDEN + TRIM_SLACK) trim(id)
    return messagesOf(id).at(-1)!
  }

  // When each conversation's reply last grew: its save timer is set once and, on firing, waits out
  // the rest of the delay if more came meanwhile, instead of being set anew for every chunk.
  const grewAt = new Map<string, number>()
  function saveLater(id: string, delay = SAVE_DELAY_MS) {
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id)
        const left = (grewAt.get(id) ?? 0) + SAVE_DELAY_MS - Date.now()
        if (left > 0 && pendingText.has(id)) saveLater(id, left)
        else void flush(id)
      }, delay),
    )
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
    grewAt.set(id, Date.now())
    if (!timers.has(id)) saveLater(id)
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
    thinking.value[id] = text
  }

  function appendThinking(id: string, text: string) {
    clearProcessing(id)
    setThinking(id, thinkingOf(id) + text)
  }

  // Asked at every chunk of a reply: most of the time there is nothing to clear.
  function clearThinking(id: string) {
    const text = thinkingOf(id)
    if (text === '') return
    if (text.trim() !== '') addMessage(id, { type: 'thinking', content: text })
    setThinking(id, '')
  }

  /**
   * Reads a conversation's stored messages once per run (its newest page where the table pages),
   * unless it already has messages in memory: then the stored ones before them are left to be read
   * as older pages. Answers the list it rebuilt, or null when it kept what it had.
   */
  async function loadMessages(id: string): Promise<ChatMessage[] | null> {
    if (loaded.has(id)) return null
    loaded.add(id)
    const keep = () => {
      const first = messagesOf(id)[0]
      if (rows.page && first) markOlder(id, cursorOf(first))
    }
    if (messagesOf(id).length > 0) {
      keep()
      return null
    }
    try {
      const stored = rows.page ? await rows.page(id, PAGE_ROWS) : await rows.list(id)
      if (messagesOf(id).length > 0) {
        keep()
        return null
      }
      if (stored.length === 0) return null
      if (rows.page && stored.length >= PAGE_ROWS) markOlder(id, cursorOf(stored[0]!))
      const list = joinReplies(stored)
      messages.value[id] = list
      return list
    } catch (error) {
      console.error(`${options.loadTag} failed:`, error)
      return null
    } finally {
      settle(id, true)
    }
  }

  /**
   * Reads the page of rows before the conversation's oldest message in memory and puts it in front.
   * Answers how many messages it added (0 when there is nothing older or the read failed).
   */
  const reading = new Map<string, Promise<number>>()
  function loadOlder(id: string): Promise<number> {
    const before = oldest.get(id)
    if (!rows.page || !before || !hasOlder(id)) return Promise.resolve(0)
    const running = reading.get(id)
    if (running) return running
    const turn = windowTurn.get(id) ?? 0
    const read = (async () => {
      try {
        const page = await rows.page!(id, PAGE_ROWS, before)
        // Cut back or dropped meanwhile: the window this page belonged to is gone.
        if ((windowTurn.get(id) ?? 0) !== turn || oldest.get(id) !== before) return 0
        if (page.length < PAGE_ROWS) clearOlder(id)
        else markOlder(id, cursorOf(page[0]!))
        if (page.length === 0) return 0
        const list = joinReplies(page)
        const current = messages.value[id]
        if (current) current.unshift(...list)
        else messages.value[id] = list
        return list.length
      } catch (error) {
        console.error(`${options.loadTag} failed:`, error)
        return 0
      } finally {
        reading.delete(id)
      }
    })()
    reading.set(id, read)
    return read
  }

  /** A new conversation: an empty chat that counts as loaded. */
  function startEmpty(id: string) {
    loaded.add(id)
    settle(id, true)
    messages.value[id] = []
    clearOlder(id)
    setThinking(id, '')
  }

  /** Drops the conversation from memory; what is pending is written first. */
  function forget(id: string): Promise<void> {
    const written = flush(id)
    delete messages.value[id]
    delete thinking.value[id]
    clearProcessing(id)
    clearOlder(id)
    windowTurn.set(id, (windowTurn.get(id) ?? 0) + 1)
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
    older,
    messagesOf,
    hasOlder,
    loadOlder,
    setShown,
    setScrolledBack,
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
