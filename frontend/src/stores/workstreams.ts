// The front end's model of every workstream: the rows of `workstreams`, the open panel, chat
// messages, the sessions that serve each workstream, project shells and the activity log. The
// operations that start and end workstreams live in workstreamOperations.ts.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { api, events } from '../shell/api'
import { getDatabase } from '../shell/database'
import { newId, nowMs } from '../shell/ids'
import { useProjectsStore } from './projects'
import { useSettingsStore } from './settings'
import { workstreamOperations } from './workstreamOperations'
import {
  messageFromRow,
  rowExtras,
  withActivity,
  workstreamFromRow,
  type ActivityEntry,
  type ChatMessage,
  type IsolationMode,
  type Panel,
  type ProjectShell,
  type Workstream,
  type WorkstreamStatus,
} from './workstreamRecords'

export type { ActivityEntry, ChatMessage, Panel, ProjectShell, Workstream, WorkstreamStatus } from './workstreamRecords'

const INSERT_MESSAGE = `INSERT INTO workstream_messages (workstream_id, type, content, tool_name, file_path, diff, questions, created_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`
const PAUSE_ORPHANED =
  "UPDATE workstreams SET status = 'paused', pty_session_id = NULL, last_heartbeat_at = NULL, updated_at = $1 " +
  "WHERE id = $2 AND status = 'active'"
const MERGED_AGE_MS = 300_000
const RENAME_DELAY_MS = 15_000

export const useWorkstreamStore = defineStore('workstreams', () => {
  const projects = useProjectsStore()
  const settings = useSettingsStore()

  const workstreams = ref<Workstream[]>([])
  const activePanel = ref<Panel | null>(null)
  const openProjectPanels = ref<Set<string>>(new Set())
  const loading = ref(false)
  const spawning = ref(false)
  const spawnPhase = ref('')
  const spawningWorkstreamId = ref<string | null>(null)
  const sessionByWorkstream = ref<Record<string, string>>({})
  const ptySessionByWorkstream = ref<Record<string, string>>({})
  const projectShells = ref<Record<string, ProjectShell>>({})
  const projectPtySession = ref<Record<string, string>>({})
  const viewMode = ref('chat')
  const projectViewMode = ref('shell')
  const selectedDiffFile = ref<string | null>(null)
  const selectedEditorFile = ref<string | null>(null)
  const openPreflight = ref<string | null>(null)
  const activityLog = ref<ActivityEntry[]>([])
  const mergeVersion = ref(0)
  const pendingIsolationMode = ref<IsolationMode>('worktree')
  const lastCheckpointAt = ref<Record<string, number>>({})
  const messages = ref<Record<string, ChatMessage[]>>({})
  // Kept for the run: an archived workstream stays archived whatever a late event or load says.
  const archived = new Set<string>()
  const messagesLoaded = new Set<string>()

  const find = (id: string) => workstreams.value.find((w) => w.id === id)
  const activeWorkstreamId = computed(() => (activePanel.value?.type === 'workstream' ? activePanel.value.id : null))
  const activeWorkstream = computed(() => (activeWorkstreamId.value ? (find(activeWorkstreamId.value) ?? null) : null))
  const byProject = computed(() => {
    const map: Record<string, Workstream[]> = {}
    for (const w of workstreams.value) (map[w.projectId] ??= []).push(w)
    return map
  })
  const activeMessages = computed(() =>
    activeWorkstreamId.value ? (messages.value[activeWorkstreamId.value] ?? []) : [],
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

  async function run(query: string, values: unknown[]) {
    const db = await getDatabase()
    return db.execute(query, values)
  }

  function setStatusInMemory(id: string, status: WorkstreamStatus) {
    const record = find(id)
    if (record) record.status = archived.has(id) ? 'archived' : status
  }

  async function updateStatus(id: string, status: WorkstreamStatus): Promise<void> {
    const record = find(id)
    if (archived.has(id) || record?.status === 'archived') return
    await run("UPDATE workstreams SET status = $1, updated_at = $2 WHERE id = $3 AND status != 'archived'", [
      status,
      nowMs(),
      id,
    ])
    if (record) record.status = status
  }

  function addMessage(id: string, message: ChatMessage) {
    const list = messages.value[id] ?? []
    const last = list.at(-1)
    const repeated = last?.type === message.type && last.content === message.content && last.toolName === message.toolName
    if (repeated) return
    messages.value = { ...messages.value, [id]: [...list, message] }
    run(INSERT_MESSAGE, [
      id,
      message.type,
      message.content,
      message.toolName ?? null,
      message.filePath ?? null,
      message.diff ?? null,
      message.questions ? JSON.stringify(message.questions) : null,
      nowMs(),
    ]).catch((error: unknown) => console.error('[persist-msg] failed:', error))
  }

  async function loadMessages(id: string) {
    if (messagesLoaded.has(id)) return
    messagesLoaded.add(id)
    try {
      const db = await getDatabase()
      const rows = await db.select(
        'SELECT * FROM workstream_messages WHERE workstream_id = $1 ORDER BY created_at ASC, id ASC',
        [id],
      )
      if (rows.length === 0 || (messages.value[id]?.length ?? 0) > 0) return
      const list: ChatMessage[] = []
      for (const message of rows.map(messageFromRow)) {
        const last = list.at(-1)
        if (message.type === 'text' && last?.type === 'text') last.content += message.content
        else list.push(message)
      }
      messages.value = { ...messages.value, [id]: list }
    } catch (error) {
      console.error('[load-messages] failed:', error)
    }
  }

  function forgetMessages(id: string) {
    const { [id]: _, ...rest } = messages.value
    messages.value = rest
    messagesLoaded.delete(id)
  }

  const getSessionId = (id: string): string | undefined => sessionByWorkstream.value[id]
  const hasUnansweredQuestion = (id: string) => messages.value[id]?.at(-1)?.type === 'question'

  function pushActivity(workstreamId: string, action: string, details?: string, resolvable?: boolean) {
    const workstream = find(workstreamId)
    if (!workstream) return
    const project = projects.projects.find((p) => p.id === workstream.projectId)
    activityLog.value = withActivity(activityLog.value, {
      id: newId(),
      workstreamId,
      projectId: workstream.projectId,
      projectName: project?.name ?? 'Unknown',
      agentCli: workstream.agentCli,
      action,
      ...(details === undefined ? {} : { details }),
      ...(resolvable === undefined ? {} : { resolvable }),
      timestamp: nowMs(),
    })
  }

  async function createShell(projectId: string, isolation: IsolationMode = 'main'): Promise<string> {
    const now = nowMs()
    const id = `shell-${projectId}-${now}`
    const count = Object.values(projectShells.value).filter((s) => s.projectId === projectId).length
    const shell: ProjectShell = { id, projectId, label: count === 0 ? 'Shell' : `Shell ${count + 1}` }
    if (isolation === 'worktree') {
      const project = projects.projects.find((p) => p.id === projectId)
      if (!project) throw 'Project not found'
      const created = await api.createWorktree(project.path, `shell-${now}`)
      if (created?.path) shell.worktreePath = created.path
    }
    projectShells.value = { ...projectShells.value, [id]: shell }
    openProjectPanels.value = new Set([...openProjectPanels.value, 'terminal'])
    activePanel.value = { type: 'terminal', id }
    return id
  }

  // A shown panel sets the view modes and loads a workstream's messages.
  watch(activePanel, (panel) => {
    if (panel?.type === 'workstream') {
      viewMode.value = find(panel.id)?.mode === 'terminal' ? 'terminal' : 'chat'
      void loadMessages(panel.id)
    } else {
      viewMode.value = 'chat'
      if (panel?.type === 'terminal') projectViewMode.value = 'shell'
      if (panel?.type === 'editor') projectViewMode.value = 'editor'
    }
    selectedDiffFile.value = null
    selectedEditorFile.value = null
  })

  const ops = workstreamOperations({
    workstreams,
    activePanel,
    spawning,
    spawnPhase,
    spawningWorkstreamId,
    sessionByWorkstream,
    ptySessionByWorkstream,
    viewMode,
    mergeVersion,
    pendingIsolationMode,
    archived,
    find,
    run,
    addMessage,
    forgetMessages,
    setStatusInMemory,
    updateStatus,
    pushActivity,
    load: () => load(),
  })

  async function load(): Promise<void> {
    loading.value = true
    try {
      const db = await getDatabase()
      const rows = await db.select('SELECT * FROM workstreams ORDER BY created_at DESC')
      workstreams.value = rows.map((row) => {
        const record = workstreamFromRow(row)
        if (archived.has(record.id)) record.status = 'archived'
        return record
      })
      const extras = new Map(rows.map((row) => [String(row.id), rowExtras(row)]))
      try {
        const live = new Set((await api.ptyListSessions()) ?? [])
        const restored = { ...ptySessionByWorkstream.value }
        for (const [id, extra] of extras) {
          if (extra.ptySessionId && live.has(extra.ptySessionId)) restored[id] = extra.ptySessionId
        }
        ptySessionByWorkstream.value = restored
      } catch (error) {
        console.error('[load] failed to restore PTY sessions:', error)
      }

      const resumable = (w: Workstream) => w.mode === 'terminal' && !!w.cliSessionId && !!w.worktreePath
      const resume: Workstream[] = []
      for (const w of workstreams.value) {
        if (w.status === 'paused' && resumable(w)) resume.push(w)
        else if (w.status === 'active' && !ptySessionByWorkstream.value[w.id]) {
          const crashed = extras.get(w.id)?.lastHeartbeatAt != null
          const how = crashed ? '(crash detected — stale heartbeat)' : '(clean shutdown)'
          console.warn(`[load] reconciling orphaned active workstream: ${w.id} (${w.name}) ${how}`)
          w.status = 'paused'
          await db.execute(PAUSE_ORPHANED, [nowMs(), w.id])
          if (resumable(w)) resume.push(w)
        }
      }

      const cutoff = nowMs() - MERGED_AGE_MS
      for (const w of [...workstreams.value]) {
        if (w.status !== 'complete' || !w.branchName || !w.worktreePath) continue
        if ((extras.get(w.id)?.updatedAt ?? 0) > cutoff) continue
        try {
          if (await api.gitBranchContentMerged(w.worktreePath, w.branchName)) {
            console.log(`[load] auto-archiving merged workstream: ${w.id} (${w.name})`)
            await ops.archiveWorkstream(w.id)
          }
        } catch {
          // An unanswerable merge check leaves the workstream as it is.
        }
      }

      if (settings.autoResumeTerminals && resume.length > 0) {
        console.log(`[load] auto-resuming ${resume.length} terminal workstream(s)`)
        for (const w of resume) {
          try {
            await ops.resumeTerminalWorkstream(w.id)
            pushActivity(w.id, 'Session resumed automatically')
            console.log(`[load] resumed workstream: ${w.id} (${w.name})`)
          } catch (error) {
            console.error(`[load] failed to resume workstream ${w.id}:`, error)
            pushActivity(w.id, `Failed to resume session: ${String(error)}`)
          }
        }
      }
    } finally {
      loading.value = false
    }
    api.checkpointStart().catch((error: unknown) => console.error('[checkpoint] failed to start:', error))
  }

  // Events are followed from the moment the store exists.
  void events.onPtyExit(async ({ sessionId }) => {
    const entry = Object.entries(ptySessionByWorkstream.value).find(([id, pty]) => {
      const w = find(id)
      return pty === sessionId && w?.mode === 'terminal' && w.status !== 'archived' && !archived.has(id)
    })
    if (!entry) return
    const [id] = entry
    const { [id]: _, ...rest } = ptySessionByWorkstream.value
    ptySessionByWorkstream.value = rest
    setStatusInMemory(id, 'paused')
    pushActivity(id, 'Terminal session ended')
    const pause = 'UPDATE workstreams SET status = $1, pty_session_id = NULL, updated_at = $2 WHERE id = $3'
    await run(pause, ['paused', nowMs(), id])
  })
  type Captured = { workstreamId: string; cliSessionId: string }
  void events.onSessionIdCaptured(async ({ workstreamId, cliSessionId }) => {
    const w = find(workstreamId)
    if (!w) return
    const store = 'UPDATE workstreams SET cli_session_id = $1, updated_at = $2 WHERE id = $3'
    await run(store, [cliSessionId, nowMs(), workstreamId])
    w.cliSessionId = cliSessionId
    if (w.mode !== 'terminal' || !w.name.startsWith('terminal-')) return
    setTimeout(() => {
      if (!w.name.startsWith('terminal-')) return
      api
        .generateWorkstreamName(`terminal ${w.agentCli} session`)
        .then(async (name) => {
          if (!name) return
          await run('UPDATE workstreams SET name = $1, updated_at = $2 WHERE id = $3', [name, nowMs(), w.id])
          w.name = name
        })
        .catch(() => {})
    }, RENAME_DELAY_MS)
  })
  void events.onCheckpoint(({ workstream_id, timestamp }) => {
    lastCheckpointAt.value = { ...lastCheckpointAt.value, [workstream_id]: timestamp }
  })

  return {
    workstreams,
    activePanel,
    openProjectPanels,
    activeWorkstreamId,
    activeWorkstream,
    byProject,
    activeMessages,
    activeRootPath,
    loading,
    spawning,
    spawnPhase,
    spawningWorkstreamId,
    sessionByWorkstream,
    ptySessionByWorkstream,
    projectShells,
    projectPtySession,
    viewMode,
    projectViewMode,
    selectedDiffFile,
    selectedEditorFile,
    openPreflight,
    activityLog,
    mergeVersion,
    pendingIsolationMode,
    lastCheckpointAt,
    load,
    addMessage,
    updateStatus,
    getSessionId,
    hasUnansweredQuestion,
    pushActivity,
    createShell,
    ...ops,
  }
})
