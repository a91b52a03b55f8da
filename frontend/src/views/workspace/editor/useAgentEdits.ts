// The open file follows the editor chat's agent: when the agent reports a change of that file, the
// editor takes the new text and the chat records the earlier one for undo; when an undo writes the
// file back, an editor without unsaved changes shows it.
import { computed, watch } from 'vue'
import { api } from '../../../shell/api'
import { nowMs } from '../../../shell/ids'
import { useEditorChatStore } from '../../../stores/editorChat'
import type { EditorHandle } from './useEditorPanel'

interface AgentEditInputs {
  projectId: () => string | null
  selectedFile: () => string | null
  editor: () => (EditorHandle & { fullPath(): string }) | null
  dirty: () => boolean
  onApplied: () => void
}

export function useAgentEdits(inputs: AgentEditInputs) {
  const chat = useEditorChatStore()
  const fileChanges = computed(() => {
    const id = inputs.projectId()
    return id ? chat.messagesForProject(id).filter((m) => m.type === 'file_change') : []
  })
  let handled = fileChanges.value.length

  async function apply(editor: EditorHandle & { fullPath(): string }) {
    const path = editor.fullPath()
    try {
      const text = (await api.readTextFile(path)) ?? ''
      const before = editor.currentText()
      if (before === null || text === before || inputs.editor() !== editor) return
      chat.recordEdit({
        filePath: path,
        beforeContent: before,
        afterContent: text,
        timestamp: nowMs(),
        sessionId: chat.activeSessionId ?? '',
      })
      editor.replaceText(text)
      inputs.onApplied()
    } catch (error) {
      console.error('[editor] failed to apply file change:', error)
    }
  }

  watch(
    () => fileChanges.value.length,
    (count) => {
      if (count <= handled) {
        handled = count
        return
      }
      handled = count
      const editor = inputs.editor()
      const file = inputs.selectedFile()
      if (editor && file && fileChanges.value.at(-1)?.filePath === file) void apply(editor)
    },
  )

  watch(
    () => chat.lastRestore?.version,
    () => {
      const restore = chat.lastRestore
      const editor = inputs.editor()
      if (!restore || !editor || inputs.dirty() || editor.fullPath() !== restore.filePath) return
      editor.replaceText(restore.content)
      inputs.onApplied()
    },
  )
}
