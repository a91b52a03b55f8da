// The editor panel's state: the listed files, the open file and its dirty mark, the changed-file
// map (polled while the panel is open), the branch, the column widths, and Save & checkpoint.
import { EditorView } from '@codemirror/view'
import { computed, ref, shallowRef, watch } from 'vue'
import { useCancellableCall } from '../../../composables/useCancellableCall'
import { showError, showInfo } from '../../../composables/useToasts'
import { messageOf } from '../../../lib/errors'
import { debugLog } from '../../../shell/debugLog'
import { api } from '../../../shell/api'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorktreeChanges } from '../../git/useWorktreeChanges'
import { CHAT_WIDTH, TREE_WIDTH } from './editorColumns'
import { changedFileMap } from './fileTreeRules'

/** What the panel's code editor offers the panel. */
export interface EditorHandle {
  save(raw?: boolean): Promise<boolean>
  replaceText(text: string): void
  currentText(): string | null
  reloadBaseline(): Promise<void>
}

export interface EditorSelectionInfo {
  text: string
  filePath: string
  startLine: number
  endLine: number
}

export interface EditorDiagnostic {
  file: string
  line: number
  severity: string
  message: string
}

/** What the chat sidebar reads of the editor (provided under `editorContextKey`). */
export interface EditorContext {
  selectedFile: () => string | null
  rootPath: () => string
  view: () => EditorView | null
  getSelection: () => EditorSelectionInfo | null
  getDiagnostics: () => EditorDiagnostic[]
}

export function useEditorPanel(rootPath: () => string) {
  const panels = useWorkstreamPanelsStore()
  const files = ref<string[]>([])
  const filesLoading = ref(true)
  const selectedFile = ref<string | null>(null)
  const dirty = ref(false)
  const branch = ref('')
  const view = shallowRef<EditorView | null>(null)
  const editor = shallowRef<EditorHandle | null>(null)
  const checkpointing = ref(false)
  // The checkpoint's commit runs the user's hooks: it can be cancelled once it has run a while.
  const checkpointCall = useCancellableCall()
  const treeWidth = ref(TREE_WIDTH.initial)
  const treeCollapsed = ref(false)
  const chatWidth = ref(CHAT_WIDTH.initial)
  const chatOpen = ref(false)

  const root = computed(() => rootPath())
  const { changes } = useWorktreeChanges(root)
  const changed = computed(() => changedFileMap(changes.value))
  const canCheckpoint = computed(() => !!panels.activeWorkstream?.worktreePath)

  async function loadFiles() {
    filesLoading.value = true
    try {
      files.value = (await api.listProjectFiles(root.value)) ?? []
    } catch (error) {
      console.error('[editor] failed to list files:', error)
      files.value = []
    } finally {
      filesLoading.value = false
    }
  }

  async function loadBranch() {
    try {
      branch.value = (await api.gitCurrentBranch(root.value)) ?? ''
    } catch {
      branch.value = ''
    }
  }

  // A search hit's line, shown once its file's view is ready.
  let revealLine: number | null = null

  function reveal(v: EditorView, line: number) {
    const at = v.state.doc.line(Math.min(Math.max(1, line), v.state.doc.lines)).from
    v.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: 'center' }) })
    v.focus()
  }

  // Another file asked for while this one has unsaved changes: the user decides first.
  const pendingOpen = ref<{ path: string; line?: number } | null>(null)

  function openFile(path: string, line?: number) {
    if (dirty.value && selectedFile.value !== null && path !== selectedFile.value) {
      pendingOpen.value = { path, ...(line !== undefined ? { line } : {}) }
      return
    }
    show(path, line)
  }

  function answerDiscard(discard: boolean) {
    const next = pendingOpen.value
    pendingOpen.value = null
    if (!discard || !next) return
    dirty.value = false
    show(next.path, next.line)
  }

  function show(path: string, line?: number) {
    revealLine = line ?? null
    if (selectedFile.value === path && view.value && revealLine !== null) {
      reveal(view.value, revealLine)
      revealLine = null
    }
    selectedFile.value = path
  }

  function setView(v: EditorView | null) {
    view.value = v
    if (v && revealLine !== null) reveal(v, revealLine)
    if (v) revealLine = null
  }

  /** Writes the open file as it stands, then checkpoints the active workstream's worktree. */
  async function saveAndCheckpoint() {
    const worktree = panels.activeWorkstream?.worktreePath
    if (!worktree || checkpointing.value) return
    checkpointing.value = true
    try {
      if (selectedFile.value && editor.value) {
        // A failed write is shown by the editor, which keeps its text; nothing is committed then.
        try {
          await editor.value.save(true)
        } catch {
          return
        }
        dirty.value = false
      }
      let cancelled = false
      try {
        await checkpointCall.run(async (_key, guard) => {
          try {
            return await guard.send(() => api.gitCheckpoint(worktree, null))
          } catch (error) {
            cancelled = guard.cancelled()
            throw error
          }
        })
      } catch (error) {
        if (cancelled) {
          debugLog('[editor] checkpoint cancelled:', messageOf(error))
          showInfo('Checkpoint cancelled', `${messageOf(error)}. The file is saved; nothing was committed.`)
        } else {
          console.error('Checkpoint failed:', error)
          showError('Checkpoint failed', error)
        }
        return
      }
      void editor.value?.reloadBaseline()
    } finally {
      checkpointing.value = false
    }
  }

  const context: EditorContext = {
    selectedFile: () => selectedFile.value,
    rootPath: () => root.value,
    view: () => view.value,
    getSelection() {
      const v = view.value
      const file = selectedFile.value
      if (!v || !file) return null
      const range = v.state.selection.main
      if (range.empty) return null
      return {
        text: v.state.sliceDoc(range.from, range.to),
        filePath: file,
        startLine: v.state.doc.lineAt(range.from).number,
        endLine: v.state.doc.lineAt(range.to).number,
      }
    },
    getDiagnostics: () => [],
  }

  // A new folder (another workstream's worktree) starts over.
  watch(
    root,
    () => {
      selectedFile.value = null
      void loadFiles()
      void loadBranch()
    },
    { immediate: true },
  )

  // Another view asks for a file: open it and clear the request.
  watch(
    () => panels.selectedEditorFile,
    (path) => {
      if (!path) return
      openFile(path)
      panels.selectedEditorFile = null
    },
    { immediate: true },
  )

  return {
    files,
    filesLoading,
    selectedFile,
    dirty,
    branch,
    view,
    editor,
    checkpointing,
    checkpointCall,
    canCheckpoint,
    changed,
    treeWidth,
    treeCollapsed,
    chatWidth,
    chatOpen,
    context,
    openFile,
    pendingOpen,
    answerDiscard,
    setView,
    saveAndCheckpoint,
  }
}
