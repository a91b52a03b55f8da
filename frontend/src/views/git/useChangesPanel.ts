// The change view's state and actions: sections, selection and diff, staging, the commit box,
// setting aside, catching up with main.
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { useCancellableCall } from '../../composables/useCancellableCall'
import { messageOf } from '../../lib/errors'
import type { FileChange, StashEntry } from '../../shell/answers'
import { api } from '../../shell/api'
import { useProjectsStore } from '../../stores/projects'
import { useWorkstreamPanelsStore } from '../../stores/workstreams/workstreamPanels'
import { changeRows, followSelection } from './changeRows'
import { plural } from './gitRules'
import { useFileDiff } from './useFileDiff'
import { useHasRemote } from './useHasRemote'
import { useWorktreeChanges } from './useWorktreeChanges'

export type CatchUpKind = 'success' | 'conflict' | 'error'

/** The catch-up result line for a rebase answer (or a rejected call, `null`). */
export function catchUpText(
  behindBefore: number,
  result: { success: boolean; message: string; conflictFiles: string[] } | null,
): { kind: CatchUpKind; message: string } {
  if (!result) return { kind: 'error', message: 'Could not update — check your connection' }
  if (result.success) {
    return {
      kind: 'success',
      message: behindBefore === 0 ? 'Already up to date' : `Pulled in ${plural(behindBefore, 'update')} from main`,
    }
  }
  if (result.conflictFiles.length > 0)
    return { kind: 'conflict', message: `${plural(result.conflictFiles.length, 'file')} need manual fixes` }
  return { kind: 'error', message: result.message || 'Update failed' }
}

export function useChangesPanel() {
  const panels = useWorkstreamPanelsStore()
  const projects = useProjectsStore()
  const rootPath = computed(() => panels.activeRootPath)
  const workstream = computed(() => panels.activeWorkstream)
  const mainIsolation = computed(() => workstream.value?.isolationMode === 'main')
  const project = computed(
    () => projects.projects.find((p) => p.id === (workstream.value?.projectId ?? projects.activeProjectId)) ?? null,
  )
  const poller = useWorktreeChanges(rootPath)
  // "& Push" is not offered where there is nowhere to push.
  const hasRemote = useHasRemote(() => project.value?.path)
  const { changes } = poller
  const { diff, load, clear } = useFileDiff()

  const open = ref({ unstaged: true, staged: true, committed: false, againstBase: false })
  const selected = ref<string | null>(null)
  const mode = ref('unstaged')
  const expandedCommit = ref<string | null>(null)
  const commitFiles = ref<Record<string, FileChange[] | 'loading'>>({})
  const message = ref('')
  const committing = ref(false)
  // A commit runs the user's hooks: one that takes long can be cancelled.
  const commitCall = useCancellableCall()
  const catchUpCall = useCancellableCall()
  const commitError = ref<string | null>(null)
  const stashes = ref<StashEntry[]>([])
  const stashing = ref(false)
  const catchingUp = ref(false)
  const catchUp = ref<{ kind: CatchUpKind; message: string } | null>(null)
  let catchUpTimer: ReturnType<typeof setTimeout> | undefined

  const unstaged = computed(() => changes.value?.unstaged ?? [])
  const staged = computed(() => changes.value?.staged ?? [])
  const commits = computed(() => changes.value?.commits ?? [])
  const againstBase = computed(() => changes.value?.againstBase ?? [])
  const nothingChanged = computed(() => unstaged.value.length + staged.value.length + againstBase.value.length === 0)
  const rows = computed(() =>
    changeRows({
      unstaged: unstaged.value,
      staged: staged.value,
      commits: commits.value,
      againstBase: againstBase.value,
      defaultBranch: changes.value?.defaultBranch ?? 'main',
      open: open.value,
      expandedCommit: expandedCommit.value,
      commitFiles: commitFiles.value,
    }),
  )
  const canCommit = computed(() => message.value.trim() !== '' && !committing.value)
  const showBanner = computed(() => {
    const w = workstream.value
    return (
      !!w &&
      !mainIsolation.value &&
      w.status !== 'active' &&
      !!w.worktreePath &&
      !!w.branchName &&
      commits.value.length > 0
    )
  })

  function select(path: string, inMode: string) {
    selected.value = path
    mode.value = inMode
  }
  const isSelected = (path: string, inMode: string) => selected.value === path && mode.value === inMode

  watch([selected, mode], ([path, inMode]) => {
    if (path) void load(rootPath.value, path, inMode)
    else clear()
  })

  // The diff follows the list: a file staged, committed or merged away since it was chosen moves
  // to the list it is in now or leaves the pane, and one still listed is read again.
  watch(changes, (now, before) => {
    const path = selected.value
    if (!now || !before || !path) return
    const next = followSelection(now, path, mode.value)
    if (next === null) selected.value = null
    else if (next !== mode.value) {
      mode.value = next
      if (next === 'against_base') open.value.againstBase = true
    } else void load(rootPath.value, path, next, true)
  })

  watch(
    () => panels.selectedDiffFile,
    (path) => {
      if (!path) return
      select(path, 'against_base')
      open.value.againstBase = true
    },
    { immediate: true },
  )

  async function loadStashes() {
    const path = rootPath.value
    if (!path) {
      stashes.value = []
      return
    }
    try {
      stashes.value = (await api.gitStashList(path)) ?? []
    } catch {
      stashes.value = []
    }
  }
  watch(
    rootPath,
    () => {
      selected.value = null
      commitError.value = null
      expandedCommit.value = null
      commitFiles.value = {}
      void loadStashes()
    },
    { immediate: true },
  )

  async function logged(what: string, work: () => Promise<unknown>) {
    try {
      await work()
    } catch (error) {
      console.error(what, error)
    }
    await poller.refresh()
  }

  const stage = (path: string) => logged('Stage failed:', () => api.gitStageFile(rootPath.value!, path))
  const stageAll = () => logged('Stage all failed:', () => api.gitStageAll(rootPath.value!))
  const unstage = (path: string) => logged('Unstage failed:', () => api.gitUnstageFile(rootPath.value!, path))

  async function toggleCommit(hash: string) {
    if (expandedCommit.value === hash) {
      expandedCommit.value = null
      return
    }
    expandedCommit.value = hash
    if (commitFiles.value[hash] || !rootPath.value) return
    commitFiles.value = { ...commitFiles.value, [hash]: 'loading' }
    let files: FileChange[]
    try {
      files = (await api.gitCommitFiles(rootPath.value, hash)) ?? []
    } catch {
      files = []
    }
    commitFiles.value = { ...commitFiles.value, [hash]: files }
  }

  async function commit(andPush: boolean) {
    const path = rootPath.value
    const text = message.value.trim()
    if (!path || !text || committing.value) return
    committing.value = true
    commitError.value = null
    try {
      // Cancel covers the push too: its pre-push hook and the remote may take as long.
      await commitCall.run(async (_key, guard) => {
        await guard.send(() => api.gitCommitStaged(path, text))
        if (!andPush) return
        const branch = mainIsolation.value ? changes.value?.defaultBranch : workstream.value?.branchName
        const projectPath = project.value?.path
        if (branch && projectPath) {
          const pushed = await guard.send(() => api.gitPushBranch(projectPath, branch))
          if (pushed && !pushed.success) throw pushed.message || 'Push failed'
        }
      })
      message.value = ''
    } catch (error) {
      commitError.value = messageOf(error)
    } finally {
      committing.value = false
      await poller.refresh()
    }
  }

  async function stash(pop: boolean) {
    const path = rootPath.value
    if (!path) return
    stashing.value = true
    try {
      if (pop) await api.gitStashPop(path)
      else await api.gitStashPush(path, null)
    } catch (error) {
      console.error(pop ? 'Stash pop failed:' : 'Stash failed:', error)
    } finally {
      stashing.value = false
    }
    await poller.refresh()
    await loadStashes()
  }

  async function catchUpWithMain() {
    const path = rootPath.value
    if (!path || catchingUp.value) return
    const behind = changes.value?.behind ?? 0
    catchingUp.value = true
    try {
      const rebase = await catchUpCall.run((_key, guard) => guard.send(() => api.gitRebaseOntoMain(path)))
      catchUp.value = catchUpText(behind, rebase ?? null)
    } catch (error) {
      console.error('Update failed:', error)
      catchUp.value = catchUpText(behind, null)
    } finally {
      catchingUp.value = false
    }
    clearTimeout(catchUpTimer)
    catchUpTimer = setTimeout(() => (catchUp.value = null), 5000)
    await poller.refresh()
  }
  onBeforeUnmount(() => clearTimeout(catchUpTimer))

  return {
    project,
    catchUpCall,
    rootPath,
    workstream,
    mainIsolation,
    changes,
    unstaged,
    staged,
    commits,
    againstBase,
    nothingChanged,
    rows,
    showBanner,
    open,
    selected,
    mode,
    diff,
    expandedCommit,
    commitFiles,
    message,
    committing,
    commitCall,
    commitError,
    canCommit,
    hasRemote,
    stashes,
    stashing,
    catchingUp,
    catchUp,
    select,
    isSelected,
    stage,
    stageAll,
    unstage,
    toggleCommit,
    commit,
    stash,
    catchUpWithMain,
    refresh: poller.refresh,
  }
}
