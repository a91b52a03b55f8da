// Each workstream's chat: its messages, its thinking text and whether it waits on the agent. The
// messages are kept in `workstream_messages` by the shared chat log, which holds a window of each
// chat in the page and reads older pages as the chat view scrolls back.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import {
  insertMessage,
  listMessages,
  pageMessages,
  updateMessageContent,
  type ChatMessage,
} from '../../shell/db/workstreamMessages'
import { createChatLog } from '../chatLog'

export type { ChatMessage } from '../../shell/db/workstreamMessages'
export { SAVE_DELAY_MS } from '../chatLog'

export const useWorkstreamChatStore = defineStore('workstreamChat', () => {
  const log = createChatLog(
    { insert: insertMessage, update: updateMessageContent, list: listMessages, page: pageMessages },
    { persistTag: '[persist-msg]', loadTag: '[load-messages]' },
  )
  // Thinking text the user chose to read again in the prompt bar's reader.
  const replayThinkingText = ref('')

  const hasUnansweredQuestion = (id: string) => log.messagesOf(id).at(-1)?.type === 'question'

  /** Reads a workstream's stored chat once per run, unless it already has messages in memory. */
  async function loadMessages(id: string) {
    await log.loadMessages(id)
  }

  function addMessage(id: string, message: ChatMessage) {
    log.addMessage(id, message)
  }

  function forget(id: string) {
    void log.forget(id)
  }

  return {
    messages: log.messages,
    thinking: log.thinking,
    processing: log.processing,
    replayThinkingText,
    processingIds: log.processingIds,
    messagesOf: log.messagesOf,
    thinkingOf: log.thinkingOf,
    isProcessing: log.isProcessing,
    isLoading: log.isLoading,
    hasOlder: log.hasOlder,
    loadOlder: log.loadOlder,
    setShown: log.setShown,
    setScrolledBack: log.setScrolledBack,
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
