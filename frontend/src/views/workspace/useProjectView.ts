// The project view's own state and actions: following the route, the push, fetch-and-pull and
// archived-list actions of the header, and the "new" menu's choices. What is shown and what
// happens to workstreams belongs to the workstream stores.
import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { useCancellableCall } from '../../composables/useCancellableCall'
import { DEFAULT_AGENT_CLI } from '../../lib/agentClis'
import { api } from '../../shell/api'
import { inForeground } from '../../lib/backgroundQueue'
import { messageOf } from '../../lib/errors'
import { useAgentsStore } from '../../stores/agents'
import { useLearningStore } from '../../stores/learning'
import { useProjectsStore } from '../../stores/projects'
import { useResourcesStore } from '../../stores/resources'
import { useSettingsStore, type NewPanelMode } from '../../stores/settings'
import { useWorkstreamLifecycleStore } from '../../stores/workstreams/workstreamLifecycle'
import { useWorkstreamPanelsStore } from '../../stores/workstreams/workstreamPanels'
import {
  useWorkstreamRecordsStore,
  type IsolationMode,
  type Workstream,
} from '../../stores/workstreams/workstreamRecords'
import { useWorkstreamSpawnStore } from '../../stores/workstreams/workstreamSpawn'
import { useWorkstreamStartingStore } from '../../stores/workstreams/workstreamStarting'
import { useWorkstreamStore } from '../../stores/workstreams/workstreams'
import { WorktreeCancelledError } from '../../stores/workstreams/worktreeCall'

export const DELETE_ARM_MS = 4_000
export const FETCH_RESULT_MS = 2_000

/** `focusPrompt` puts the caret in the prompt bar once it is shown. */
export function useProjectView(routeId: () => string | undefined, focusPrompt: () => void = () => {}) {
  const projects = useProjectsStore()
  const settings = useSettingsStore()
  const workstreams = useWorkstreamStore()
  const records = useWorkstreamRecordsStore()
  const panels = useWorkstreamPanelsStore()
  const spawn = useWorkstreamSpawnStore()
  const starter = useWorkstreamStartingStore()
  const lifecycle = useWorkstreamLifecycleStore()
  const agents = useAgentsStore()
  const learning = useLearningStore()
  const resources = useResourcesStore()

  const project = computed(() => projects.projects.find((p) => p.id === routeId()) ?? null)
  const ahead = ref(0)
  const settingsOpen = ref(false)
  const archivedOpen = ref(false)
  const pushing = ref(false)
  const fetching = ref(false)
  const fetchResult = ref<'success' | 'error' | null>(null)
  // Finished fetch-and-pull runs of this view, quiet ones included: the page's tests wait on it.
  const fetchesDone = ref(0)
  const deleteArmed = ref<string | null>(null)
  const isolationWarning = ref<{ mode: NewPanelMode; isolation: IsolationMode } | null>(null)
  const archiveAsked = ref<Workstream | null>(null)
  const actionError = ref<string | null>(null)
  let deleteTimer: ReturnType<typeof setTimeout> | undefined
  let fetchTimer: ReturnType<typeof setTimeout> | undefined

  const mine = computed(() => (project.value ? (records.byProject[project.value.id] ?? []) : []))
  const openWorkstreams = computed(() => mine.value.filter((w) => w.status !== 'archived'))
  const archived = computed(() => mine.value.filter((w) => w.status === 'archived'))
  const terminalWorkstreams = computed(() =>
    openWorkstreams.value.filter((w) => w.mode === 'terminal' && (w.worktreePath || w.isolationMode === 'main')),
  )
  const shells = computed(() => Object.values(panels.projectShells).filter((s) => s.projectId === project.value?.id))

  async function refreshAhead() {
    const p = project.value
    if (!p) return
    try {
      ahead.value = (await api.gitBranchHistory(p.path, 'main'))?.ahead ?? 0
    } catch {
      ahead.value = 0
    }
  }

  // Push and fetch & pull wait on the remote and the user's hooks; either can be cancelled, as
  // can an archive, which waits on the commit of what the worktree still holds.
  const remoteCall = useCancellableCall()
  const archiveCall = useCancellableCall()
  const archiving = ref<string | null>(null)

  async function push() {
    const p = project.value
    if (!p || pushing.value) return
    pushing.value = true
    try {
      const pushed = await remoteCall.run((_key, guard) => guard.send(() => api.gitPushBranch(p.path, 'main')))
      if (pushed && !pushed.success) actionError.value = pushed.message || 'Push failed'
      await refreshAhead()
    } catch (error) {
      console.error('[push] failed:', error)
    } finally {
      pushing.value = false
    }
  }

  function showFetchResult(result: 'success' | 'error') {
    fetchResult.value = result
    clearTimeout(fetchTimer)
    fetchTimer = setTimeout(() => (fetchResult.value = null), FETCH_RESULT_MS)
  }

  /**
   * `asked` is a click on the button: its failure is shown with git's message. The run on each
   * visit stays quiet when it fails, as it does in every repository without a remote.
   */
  async function fetchAndPull(asked = true) {
    const p = project.value
    if (!p || fetching.value) return
    fetching.value = true
    const failed = (message: string) => {
      if (!asked) return
      showFetchResult('error')
      actionError.value = `Fetch & pull failed: ${message}`
    }
    try {
      const pulled = await remoteCall.run(async (_key, guard) => {
        await guard.send(() => api.gitFetchAll(p.path))
        return guard.send(() => api.gitPullMain(p.path))
      })
      if (pulled?.success) showFetchResult('success')
      else failed(pulled?.message || 'git gave no reason')
    } catch (error) {
      failed(messageOf(error))
    } finally {
      fetching.value = false
      fetchesDone.value += 1
    }
  }

  async function reopen(w: Workstream) {
    archivedOpen.value = false
    // An earlier failure's message would read as this re-open's.
    actionError.value = null
    try {
      await lifecycle.reopenWorkstream(w.id)
    } catch (error) {
      if (!(error instanceof WorktreeCancelledError)) console.error('[reopen] Failed to reopen workstream:', error)
      actionError.value = `Could not re-open "${w.name}": ${messageOf(error)}`
    }
  }

  /** The first click arms the delete for 4 seconds; a second one within that time deletes. */
  async function requestDelete(w: Workstream) {
    if (deleteArmed.value !== w.id) {
      deleteArmed.value = w.id
      clearTimeout(deleteTimer)
      deleteTimer = setTimeout(() => (deleteArmed.value = null), DELETE_ARM_MS)
      return
    }
    clearTimeout(deleteTimer)
    deleteArmed.value = null
    try {
      await lifecycle.deleteWorkstream(w.id)
    } catch (error) {
      actionError.value = `Could not delete "${w.name}": ${messageOf(error)}`
    }
  }

  // A tab's × stays while its archive runs: asking again for the same workstream starts nothing.
  const beingArchived = new Set<string>()
  async function confirmArchive() {
    const w = archiveAsked.value
    archiveAsked.value = null
    if (!w || beingArchived.has(w.id)) return
    beingArchived.add(w.id)
    archiving.value = w.description || w.name
    try {
      await archiveCall.run((_key, guard) => lifecycle.archiveWorkstream(w.id, guard))
    } catch (error) {
      actionError.value = `Could not archive "${w.name}": ${messageOf(error)}`
    } finally {
      beingArchived.delete(w.id)
      archiving.value = null
    }
  }

  async function proceed(mode: NewPanelMode, isolation: IsolationMode) {
    const p = project.value
    if (!p) return
    actionError.value = null
    try {
      if (mode === 'terminal-workstream') {
        await starter.createTerminalWorkstream(p.defaultAgentCli ?? DEFAULT_AGENT_CLI, isolation)
      } else if (mode === 'workstream') {
        panels.pendingIsolationMode = isolation
        panels.activePanel = null
        // The prompt bar may be on screen already; the caret shows where the next prompt goes.
        focusPrompt()
      } else if (mode === 'terminal') {
        await panels.createShell(p.id, isolation)
      } else {
        panels.openProjectPanels = new Set([...panels.openProjectPanels, 'editor'])
        panels.activePanel = { type: 'editor' }
      }
    } catch (error) {
      actionError.value = messageOf(error)
    }
  }

  const activeOnMain = () =>
    (records.byProject[projects.activeProjectId ?? ''] ?? []).filter(
      (w) => w.isolationMode === 'main' && w.status === 'active',
    )

  /** A chat or terminal agent "On Main" beside another active one there asks first. */
  function select(mode: NewPanelMode, isolation: IsolationMode) {
    const agent = mode === 'workstream' || mode === 'terminal-workstream'
    if (isolation === 'main' && agent && activeOnMain().length > 0) {
      isolationWarning.value = { mode, isolation }
      return
    }
    void proceed(mode, isolation)
  }

  function answerIsolationWarning(answer: 'continue' | 'useWorktree' | 'cancel') {
    const pending = isolationWarning.value
    isolationWarning.value = null
    if (!pending || answer === 'cancel') return
    void proceed(pending.mode, answer === 'continue' ? 'main' : 'worktree')
  }

  // A start whose worktree was cancelled has left no workstream to show why in: the view says it.
  watch(
    () => starter.notCreated,
    (notCreated) => {
      if (notCreated && notCreated.projectId === project.value?.id) actionError.value = notCreated.message
    },
  )

  onMounted(() => {
    // With a project in the route, following the route loads them.
    if (typeof routeId() !== 'string') void workstreams.load()
    void agents.startListening()
    void learning.loadGlossary()
  })

  watch(
    routeId,
    async (id) => {
      settingsOpen.value = false
      archivedOpen.value = false
      actionError.value = null
      if (typeof id !== 'string') {
        projects.setActive(null)
        panels.activePanel = null
        return
      }
      projects.setActive(id)
      if (spawn.spawning) return
      await inForeground(() => Promise.all([projects.load(), workstreams.loadListed()]))
      if (routeId() !== id) return
      panels.restoreLastPanel(id)
      // The scan also clears stale temporary files; removing what it finds is the user's call.
      void resources.scanProject(id)
      void refreshAhead()
      if (settings.autoFetchOnVisit) void fetchAndPull(false)
    },
    { immediate: true },
  )

  onBeforeUnmount(() => {
    clearTimeout(deleteTimer)
    clearTimeout(fetchTimer)
  })

  return {
    projects,
    settings,
    resources,
    project,
    ahead,
    settingsOpen,
    archivedOpen,
    pushing,
    fetching,
    remoteCall,
    archiveCall,
    archiving,
    fetchResult,
    fetchesDone,
    deleteArmed,
    isolationWarning,
    archiveAsked,
    actionError,
    openWorkstreams,
    archived,
    terminalWorkstreams,
    shells,
    push,
    fetchAndPull,
    reopen,
    requestDelete,
    confirmArchive,
    select,
    answerIsolationWarning,
  }
}

export type ProjectViewState = ReturnType<typeof useProjectView>
