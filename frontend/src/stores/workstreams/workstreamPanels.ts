// What the project view shows: the active panel and its view mode, the open panel kinds, the
// project shells, the selections other views share, and the last panel of each project.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { api } from '../../shell/api'
import { nowMs } from '../../shell/ids'
import { inForeground } from '../../lib/backgroundQueue'
import { FailureError } from '../../lib/errors'
import { useProjectsStore } from '../projects'
import { useWorkstreamChatStore } from './workstreamChat'
import { useWorkstreamRecordsStore, type IsolationMode } from './workstreamRecords'

export type Panel =
  { type: 'workstream'; id: string } | { type: 'terminal'; id: string } | { type: 'editor' } | { type: 'resources' }

export type ViewMode = 'chat' | 'terminal' | 'changes' | 'history' | 'editor'
export type ProjectViewMode = 'shell' | 'changes' | 'history' | 'editor'
export type PanelKind = 'terminal' | 'editor'

export interface ProjectShell {
  id: string
  projectId: string
  label: string
  worktreePath?: string
}

export const useWorkstreamPanelsStore = defineStore('workstreamPanels', () => {
  const projects = useProjectsStore()
  const records = useWorkstreamRecordsStore()
  const chat = useWorkstreamChatStore()

  const activePanel = ref<Panel | null>(null)
  const openProjectPanels = ref<Set<PanelKind>>(new Set())
  const viewMode = ref<ViewMode>('chat')
  const projectViewMode = ref<ProjectViewMode>('shell')
  const selectedDiffFile = ref<string | null>(null)
  const selectedEditorFile = ref<string | null>(null)
  const openPreflight = ref<string | null>(null)
  const pendingIsolationMode = ref<IsolationMode>('worktree')
  const projectShells = ref<Record<string, ProjectShell>>({})
  const projectPtySession = ref<Record<string, string>>({})
  const lastPanel = new Map<string, Panel>()

  const activeWorkstreamId = computed(() => (activePanel.value?.type === 'workstream' ? activePanel.value.id : null))
  const activeWorkstream = computed(() =>
    activeWorkstreamId.value ? (records.find(activeWorkstreamId.value) ?? null) : null,
  )
  const activeRootPath = computed(() => {
    const panel = activePanel.value
    if (panel?.type === 'workstream' && activeWorkstream.value?.worktreePath) return activeWorkstream.value.worktreePath
    if (panel?.type === 'terminal') {
      const shell = projectShells.value[panel.id]
      if (shell?.worktreePath) return shell.worktreePath
    }
    return projects.activeProject?.path ?? null
  })
  // The active workstream's chat, as the chat view and the prompt bar show it.
  const activeMessages = computed(() => (activeWorkstreamId.value ? chat.messagesOf(activeWorkstreamId.value) : []))
  const activeThinking = computed(() => (activeWorkstreamId.value ? chat.thinkingOf(activeWorkstreamId.value) : ''))
  const activeProcessing = computed(() =>
    activeWorkstreamId.value ? chat.isProcessing(activeWorkstreamId.value) : false,
  )

  const showWorkstream = (id: string) => (activePanel.value = { type: 'workstream', id })
  const isShowing = (id: string) => activePanel.value?.type === 'workstream' && activePanel.value.id === id
  function hideWorkstream(id: string) {
    if (isShowing(id)) activePanel.value = null
  }

  function openKind(kind: PanelKind) {
    openProjectPanels.value = new Set([...openProjectPanels.value, kind])
  }

  function closeKind(kind: PanelKind) {
    const next = new Set(openProjectPanels.value)
    next.delete(kind)
    openProjectPanels.value = next
  }

  // A shown panel sets the view modes, loads a workstream's chat and is remembered for its project.
  watch(activePanel, (panel) => {
    // The chat on screen keeps what it scrolled back to; the one left is cut back to its window.
    chat.setShown(panel?.type === 'workstream' ? panel.id : null)
    if (panel?.type === 'workstream') {
      viewMode.value = records.find(panel.id)?.mode === 'terminal' ? 'terminal' : 'chat'
      void inForeground(() => chat.loadMessages(panel.id))
    } else {
      viewMode.value = 'chat'
      if (panel?.type === 'terminal') projectViewMode.value = 'shell'
      if (panel?.type === 'editor') projectViewMode.value = 'editor'
    }
    selectedDiffFile.value = null
    selectedEditorFile.value = null
    const projectId = projects.activeProjectId
    if (panel && projectId) lastPanel.set(projectId, panel)
  })

  function stillValid(panel: Panel): boolean {
    if (panel.type === 'workstream') return !!records.find(panel.id) && !records.isArchived(panel.id)
    if (panel.type === 'terminal') return panel.id in projectShells.value
    return true
  }

  function restoreLastPanel(projectId: string) {
    const remembered = lastPanel.get(projectId)
    if (remembered && stillValid(remembered)) {
      activePanel.value = remembered
      return
    }
    const first = (records.byProject[projectId] ?? []).find((w) => !records.isArchived(w.id))
    activePanel.value = first ? { type: 'workstream', id: first.id } : null
  }

  async function createShell(projectId: string, isolation: IsolationMode = 'main'): Promise<string> {
    const now = nowMs()
    const id = `shell-${projectId}-${now}`
    const count = Object.values(projectShells.value).filter((s) => s.projectId === projectId).length
    const shell: ProjectShell = { id, projectId, label: count === 0 ? 'Shell' : `Shell ${count + 1}` }
    if (isolation === 'worktree') {
      const project = projects.projects.find((p) => p.id === projectId)
      if (!project) throw new FailureError('Project not found')
      const created = await api.createWorktree(project.path, `shell-${now}`)
      if (created?.path) shell.worktreePath = created.path
    }
    projectShells.value = { ...projectShells.value, [id]: shell }
    openKind('terminal')
    activePanel.value = { type: 'terminal', id }
    return id
  }

  function closeShell(shellId: string) {
    const shell = projectShells.value[shellId]
    if (!shell) return
    const pty = projectPtySession.value[shellId]
    if (pty) {
      api.ptyKill(pty).catch(() => {})
      const { [shellId]: _, ...rest } = projectPtySession.value
      projectPtySession.value = rest
    }
    const { [shellId]: _, ...others } = projectShells.value
    projectShells.value = others
    if (activePanel.value?.type === 'terminal' && activePanel.value.id === shellId) {
      const left = Object.values(others)
        .filter((s) => s.projectId === shell.projectId)
        .at(-1)
      if (left) activePanel.value = { type: 'terminal', id: left.id }
      else {
        closeKind('terminal')
        activePanel.value = null
      }
    }
    if (Object.keys(others).length === 0) closeKind('terminal')
  }

  return {
    activePanel,
    openProjectPanels,
    viewMode,
    projectViewMode,
    selectedDiffFile,
    selectedEditorFile,
    openPreflight,
    pendingIsolationMode,
    projectShells,
    projectPtySession,
    activeWorkstreamId,
    activeWorkstream,
    activeRootPath,
    activeMessages,
    activeThinking,
    activeProcessing,
    showWorkstream,
    isShowing,
    hideWorkstream,
    openKind,
    closeKind,
    restoreLastPanel,
    createShell,
    closeShell,
  }
})
