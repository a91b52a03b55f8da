// The resources panel's state and actions: the one row waiting for a second click (it falls back
// after 4 seconds), the process being stopped, the workstream being resumed, and the removals.
import { computed, onBeforeUnmount, onMounted, ref } from 'vue'
import { useCancellableCall } from '../../composables/useCancellableCall'
import { showError } from '../../composables/useToasts'
import type { OrphanBranch, OrphanWorktree, StaleFile } from '../../shell/answers'
import { withCancelKey } from '../../shell/api'
import { useProjectsStore } from '../../stores/projects'
import { useProcessesStore } from '../../stores/processes'
import { branchIsMerged, worktreeIsSafe } from '../../stores/resourceRules'
import { useResourcesStore, type ActiveProcess } from '../../stores/resources'
import { useWorkstreamLifecycleStore } from '../../stores/workstreams/workstreamLifecycle'
import { useWorkstreamPanelsStore } from '../../stores/workstreams/workstreamPanels'
import { useWorkstreamRecordsStore } from '../../stores/workstreams/workstreamRecords'
import { useWorkstreamStartingStore } from '../../stores/workstreams/workstreamStarting'

export const CONFIRM_MS = 4_000

export function useResourcesPanel() {
  const resources = useResourcesStore()
  const projects = useProjectsStore()
  const records = useWorkstreamRecordsStore()
  const panels = useWorkstreamPanelsStore()
  const starter = useWorkstreamStartingStore()
  const lifecycle = useWorkstreamLifecycleStore()
  const processes = useProcessesStore()

  const pendingConfirm = ref<string | null>(null)
  const resumingId = ref<string | null>(null)
  const stoppingId = ref<string | null>(null)
  let confirmTimer: ReturnType<typeof setTimeout> | undefined

  const projectId = computed(() => projects.activeProjectId)
  const scan = computed(() => resources.currentScan)
  const merged = computed(() => resources.currentMerged)
  const shells = computed(() => (projectId.value ? resources.liveShellPaths(projectId.value) : []))

  const cleanWorktrees = computed(
    () => scan.value?.orphanWorktrees.filter((w) => worktreeIsSafe(w, shells.value)) ?? [],
  )
  const mergedBranches = computed(() => scan.value?.orphanBranches.filter((b) => branchIsMerged(b, merged.value)) ?? [])
  const anythingSafe = computed(
    () =>
      cleanWorktrees.value.length > 0 || mergedBranches.value.length > 0 || (scan.value?.staleFiles.length ?? 0) > 0,
  )
  const nothingLeft = computed(
    () =>
      resources.badgeCount === 0 &&
      resources.activeProcesses.length === 0 &&
      resources.inactiveWorkstreams.length === 0,
  )

  function ask(key: string) {
    pendingConfirm.value = key
    clearTimeout(confirmTimer)
    confirmTimer = setTimeout(() => {
      if (pendingConfirm.value === key) pendingConfirm.value = null
    }, CONFIRM_MS)
  }

  function cancelConfirm() {
    clearTimeout(confirmTimer)
    pendingConfirm.value = null
  }

  // The row whose removal runs (same keys as the confirmation); its button waits with it.
  const removingKey = ref<string | null>(null)

  async function attempt(key: string, title: string, work: () => Promise<void>) {
    cancelConfirm()
    if (removingKey.value === key) return
    removingKey.value = key
    try {
      await work()
    } catch (error) {
      showError(title, error, '[resources]')
    } finally {
      if (removingKey.value === key) removingKey.value = null
    }
  }

  const withProject = (work: (id: string) => Promise<void>) => () =>
    projectId.value ? work(projectId.value) : Promise.resolve()

  // A removal first commits the folder's unsaved work, which runs the user's hooks: one that
  // takes long can be cancelled (the folder then stays).
  const removal = useCancellableCall()
  const removeWorktree = (w: OrphanWorktree) =>
    attempt(
      `wt-${w.path}`,
      `Could not remove ${w.dirName}`,
      withProject((id) => removal.run((key) => withCancelKey(key, () => resources.removeOrphanWorktree(id, w)))),
    )
  const removeBranch = (b: OrphanBranch) =>
    attempt(
      `br-${b.name}`,
      `Could not delete ${b.name}`,
      withProject((id) => resources.removeOrphanBranch(id, b)),
    )
  const removeStale = (f: StaleFile) =>
    attempt(
      `sf-${f.path}`,
      'Could not delete the file',
      withProject((id) => resources.removeStaleFile(id, f)),
    )

  const rescan = () => (projectId.value ? resources.scanProject(projectId.value) : Promise.resolve())

  // Bulk removals run one git call after another; the buttons wait with them.
  const cleaning = ref(false)
  const bulk = (work: (id: string) => Promise<void>) => async () => {
    if (cleaning.value || !projectId.value) return
    cancelConfirm()
    cleaning.value = true
    try {
      await work(projectId.value)
    } finally {
      cleaning.value = false
    }
  }
  const cleanAllSafe = bulk(resources.cleanAllSafe)
  const cleanSafeWorktrees = bulk(resources.cleanSafeWorktrees)
  const deleteMergedBranches = bulk(resources.deleteMergedBranches)
  const cleanStaleFiles = bulk(resources.cleanStaleFiles)
  const pruneMissing = bulk(async (id) => {
    try {
      await resources.pruneMissingWorktrees(id)
    } catch (error) {
      showError('Could not prune the missing worktrees', error, '[resources]')
    }
  })
  const branchFailures = computed(() => resources.currentBranchFailures)

  async function stop(row: ActiveProcess) {
    if (row.type === 'shell') {
      panels.closeShell(row.workstreamId)
      return
    }
    stoppingId.value = row.workstreamId
    try {
      // A project's own server has no workstream to pause.
      if (row.type === 'dev-server' && !records.workstreams.some((w) => w.id === row.workstreamId)) {
        await processes.stopDevServer(row.workstreamId)
      } else {
        await lifecycle.cancelWorkstream(row.workstreamId)
      }
    } catch (error) {
      showError(`Could not stop ${row.workstreamName}`, error, '[resources] stop failed:')
    } finally {
      stoppingId.value = null
    }
  }

  async function resume(id: string) {
    resumingId.value = id
    try {
      await starter.resumeTerminalWorkstream(id)
      panels.activePanel = { type: 'workstream', id }
    } catch (error) {
      showError('Could not resume the session', error, '[resources] resume failed:')
    } finally {
      resumingId.value = null
    }
  }

  onMounted(() => {
    const id = projectId.value
    if (id && !resources.scanResults[id]) void resources.scanProject(id)
  })
  onBeforeUnmount(() => clearTimeout(confirmTimer))

  return {
    resources,
    scan,
    merged,
    shells,
    pendingConfirm,
    removingKey,
    cleaning,
    resumingId,
    stoppingId,
    cleanWorktrees,
    mergedBranches,
    anythingSafe,
    nothingLeft,
    ask,
    cancelConfirm,
    removeWorktree,
    removal,
    removeBranch,
    removeStale,
    rescan,
    cleanAllSafe,
    cleanSafeWorktrees,
    deleteMergedBranches,
    cleanStaleFiles,
    pruneMissing,
    branchFailures,
    stop,
    resume,
  }
}

export type ResourcesPanelState = ReturnType<typeof useResourcesPanel>
