// Session events of editor-chat agents, handed to the editor-chat store: the project is found by
// the session id of its latest message, and file paths are shown relative to the project folder.
import type { SessionEvent } from '../shell/answers'
import { exitCodeOf, shortenPath, toolMessage } from './agents'
import type { useEditorChatStore } from './editorChat'

type EditorChatSink = Pick<
  ReturnType<typeof useEditorChatStore>,
  'findProjectBySessionId' | 'sessions' | 'appendThinking' | 'clearThinking' | 'appendText' | 'addMessage' | 'setStatus'
>

/** Hands the event to the editor chat that owns its session; answers whether one did. */
export function routeToEditorChat(event: SessionEvent, chat: EditorChatSink): boolean {
  const projectId = chat.findProjectBySessionId(event.sessionId)
  if (!projectId) return false
  if (event.content.startsWith('exited:')) {
    chat.setStatus(event.sessionId, exitCodeOf(event.content) === 0 ? 'complete' : 'error')
    chat.clearThinking(projectId)
    return true
  }
  switch (event.eventType) {
    case 'thinking':
      chat.appendThinking(event.content)
      break
    case 'output':
      chat.clearThinking(projectId)
      chat.appendText(projectId, event.content)
      break
    case 'tool_call':
      chat.clearThinking(projectId)
      chat.addMessage(projectId, toolMessage(event))
      break
    case 'file_change':
      chat.addMessage(projectId, {
        type: 'file_change',
        content: event.content,
        filePath: shortenPath(event.filePath ?? '', chat.sessions[projectId]?.projectPath),
        ...(event.diff ? { diff: event.diff } : {}),
      })
      break
    case 'error':
      chat.addMessage(projectId, { type: 'error', content: event.content })
      break
    case 'status':
      if (event.content === 'started') chat.setStatus(event.sessionId, 'running')
      else if (event.content.startsWith('result:')) chat.addMessage(projectId, { type: 'status', content: event.content.slice('result:'.length).trim() })
      break
  }
  return true
}
