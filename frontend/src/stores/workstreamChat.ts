// Each workstream's chat: its messages, its thinking text, whether it waits on the agent, and the
// tally of files it changed. The messages are kept in `workstream_messages` by the shared chat log.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { insertMessage, listMessages, updateMessageContent, type ChatMessage } from '../shell/db/workstreamMessages'
import { createChatLog } from './chatLog'

export type { ChatMessage } from '../shell/db/workstreamMessages'
export { SAVE_DELAY_MS } from './chatLog'

export interface FileTally {
  count: number
  lastAction: string
}

function tallyFile(tally: Record<string, FileTally>, message: ChatMessage) {
  if (message.type !== 'file_change' || !message.filePath) return
  const previous = tally[message.filePath]
  tally[message.filePath] = { count: (previous?.count ?? 0) + 1, lastAction: message.content || 'Edit' }
}

export const useWorkstreamChatStore = defineStore('workstreamChat', () => {
  const log = createChatLog(
    { insert: insertMessage, update: updateMessageContent, list: listMessages },
    { persistTag: '[persist-msg]', loadTag: '[load-messages]' },
  )
  const fileTallies = ref<Record<string, Record<string, FileTally>>>({})
  // Thinking text the user chose to read again in the prompt bar's reader.
  const replayThinkingText = ref('')

  const hasUnansweredQuestion = (id: string) => log.messagesOf(id).at(-1)?.type === 'question'

  function addMessage(id: string, message: ChatMessage) {
    if (!log.addMessage(id, message)) return
    if (message.type === 'file_change' && message.filePath) {
      const tally = { ...(fileTallies.value[id] ?? {}) }
      tallyFile(tally, message)
      fileTallies.value = { ...fileTallies.value, [id]: tally }
    }
  }

  /** Reads a workstream's stored chat once per run, unless it already has messages in memory. */
  async function loadMessages(id: string) {
    const list = await log.loadMessages(id)
    if (!list) return
    const tally: Record<string, FileTally> = {}
    for (const message of list) tallyFile(tally, message)
    fileTallies.value = { ...fileTallies.value, [id]: tally }
  }

  function forget(id: string) {
    void log.forget(id)
    const { [id]: _, ...rest } = fileTallies.value
    fileTallies.value = rest
  }

  return {
    messages: log.messages,
    thinking: log.thinking,
    processing: log.processing,
    fileTallies,
    replayThinkingText,
    processingIds: log.processingIds,
    messagesOf: log.messagesOf,
    thinkingOf: log.thinkingOf,
    isProcessing: log.isProcessing,
    isLoading: log.isLoading,
    hasUnansweredQuestion,
    markProcessing: log.markProcessing,
    clearProcessing: log.clearProcessing,
    appendText: log.appendText,
    addMessage,
    setThinking: log.setThinking,
    appendThinking: log.appendThinking,
    clearThinking: log.clearThinking,
    loadMessages,
    startEmpty: log.startEmpty,
    forget,
    flush: log.flush,
    flushAll: log.flushAll,
  }
})
