// Session events of editor-chat agents, handed to the editor-chat store: the project is found by
// the session id of its latest message, and file paths are shown relative to the project folder.
import type { SessionEvent } from '../shell/answers'
import { routeChatEvent, shortenPath } from './sessionEventRouting'
import type { useEditorChatStore } from './editorChat'

type EditorChatSink = Pick<
  ReturnType<typeof useEditorChatStore>,
  'findProjectBySessionId' | 'sessions' | 'appendThinking' | 'clearThinking' | 'appendText' | 'addMessage' | 'setStatus'
>

/** Hands the event to the editor chat that owns its session; answers whether one did. */
export function routeToEditorChat(event: SessionEvent, chat: EditorChatSink): boolean {
  const projectId = chat.findProjectBySessionId(event.sessionId)
  if (!projectId) return false
  routeChatEvent(event, {
    // The editor chat keeps one thinking text, whatever the project.
    appendThinking: (text) => chat.appendThinking(text),
    clearThinking: () => chat.clearThinking(projectId),
    appendText: (text) => chat.appendText(projectId, text),
    addMessage: (message) => chat.addMessage(projectId, message),
    shownPath: (path) => shortenPath(path ?? '', chat.sessions[projectId]?.projectPath),
    exited: (ok) => {
      chat.setStatus(event.sessionId, ok ? 'complete' : 'error')
      chat.clearThinking(projectId)
    },
    started: () => chat.setStatus(event.sessionId, 'running'),
    result: (text) => chat.addMessage(projectId, { type: 'status', content: text }),
  })
  return true
}
