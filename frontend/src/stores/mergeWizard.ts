// The apply wizard: several workstreams of one project brought into the default branch one after
// another, the least overlapping first, each behind the safety checks; then a push, the clean-up and
// the project folder brought up to the new commit.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { createCancellableCall, type CancelGuard } from '../shell/cancellableCall'
import { inBackground } from '../lib/backgroundQueue'
import { messageOf } from '../lib/errors'
import type { PreflightCheck } from '../shell/answers'
import { api } from '../shell/api'
import { useWorkstreamLifecycleStore } from './workstreams/workstreamLifecycle'
import { useWorkstreamRecordsStore } from './workstreams/workstreamRecords'
import { useWorkstreamStartingStore } from './workstreams/workstreamStarting'
import type { Workstream } from './workstreams/workstreamRecords'
import { debugLog } from '../shell/debugLog'

export type EntryStatus = 'pending' | 'preflight' | 'applied' | 'skipped'
export type WizardStep = 'queue' | 'preflight' | 'summary'
export type Strategy = 'squash' | 'merge'
export type PushState = 'idle' | 'pushing' | 'pushed' | 'failed'

export interface QueueEntry {
  workstreamId: string
  name: string
  description?: string
  branchName: string
  worktreePath: string
  commitsAhead: number
  filesChanged: string[]
  status: EntryStatus
  mergeCommitHash?: string
}

export interface Overlap {
  workstreamA: string
  workstreamB: string
  files: string[]
}

export const titleOfEntry = (e: Pick<QueueEntry, 'name' | 'description'>) => e.description || e.name

/** Every pair of entries (in order) that changed at least one path in common. */
export function findOverlaps(entries: QueueEntry[]): Overlap[] {
  const found: Overlap[] = []
  entries.forEach((a, i) => {
    const mine = new Set(a.filesChanged)
    for (const b of entries.slice(i + 1)) {
      const files = b.filesChanged.filter((f) => mine.has(f))
      if (files.length > 0) found.push({ workstreamA: a.workstreamId, workstreamB: b.workstreamId, files })
    }
  })
  return found
}

/** Entries sharing nothing first; then the most shared first; on a tie, the smaller change first. */
export function orderQueue(entries: QueueEntry[], overlaps: Overlap[]): QueueEntry[] {
  const weight = new Map(entries.map((e) => [e.workstreamId, 0]))
  for (const o of overlaps) {
    weight.set(o.workstreamA, (weight.get(o.workstreamA) ?? 0) + o.files.length)
    weight.set(o.workstreamB, (weight.get(o.workstreamB) ?? 0) + o.files.length)
  }
  const w = (e: QueueEntry) => weight.get(e.workstreamId) ?? 0
  return [...entries].sort((a, b) => {
    if ((w(a) === 0) !== (w(b) === 0)) return w(a) === 0 ? -1 : 1
    if (w(a) !== w(b)) return w(b) - w(a)
    return a.filesChanged.length - b.filesChanged.length
  })
}

/** What the agent of a conflicting workstream is told about the work that went in before it. */
export function conflictBriefing(applied: QueueEntry[], current: QueueEntry, files: string[]): string {
  const lines = ['The following workstreams were applied to main before yours:']
  for (const e of applied) {
    const shown = e.filesChanged.slice(0, 5).join(', ')
    const more = e.filesChanged.length > 5 ? ` (+${e.filesChanged.length - 5} more)` : ''
    lines.push(`- "${titleOfEntry(e)}" — touched: ${shown}${more}`)
  }
  lines.push('', `Your workstream "${titleOfEntry(current)}" has conflicts on:`)
  for (const f of files) lines.push(`- ${f}`)
  lines.push(
    '',
    'Resolve the conflicts in your branch to be compatible with the changes already on main. After resolving, commit the result.',
  )
  return lines.join('\n')
}

const candidates = (list: Workstream[], ids?: string[]) =>
  list.filter((w) => w.status !== 'archived' && w.worktreePath && w.branchName && (!ids || ids.includes(w.id)))

export const useMergeWizardStore = defineStore('mergeWizard', () => {
  const records = useWorkstreamRecordsStore()
  const starter = useWorkstreamStartingStore()
  const lifecycle = useWorkstreamLifecycleStore()

  const visible = ref(false)
  const step = ref<WizardStep>('queue')
  const queue = ref<QueueEntry[]>([])
  const overlaps = ref<Overlap[]>([])
  const strategy = ref<Strategy>('squash')
  const commitMessage = ref('')
  const currentIndex = ref(0)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const projectId = ref<string | null>(null)
  const projectPath = ref<string | null>(null)
  const badgeCount = ref(0)
  const defaultBranch = ref('main')
  const applying = ref(false)
  const rebasing = ref(false)
  /** Merge, rebase, push and clean-up wait on git hooks and the remote; the one running can be cancelled. */
  const call = createCancellableCall()
  const cleanupError = ref<string | null>(null)
  const applyError = ref<string | null>(null)
  const pushState = ref<PushState>('idle')
  const pushError = ref<string | null>(null)
  const finishing = ref(false)
  const syncError = ref<string | null>(null)

  const currentEntry = computed(() => queue.value[currentIndex.value] ?? null)
  const appliedCount = computed(() => queue.value.filter((e) => e.status === 'applied').length)
  const allApplied = computed(() => queue.value.every((e) => e.status === 'applied' || e.status === 'skipped'))

  watch(currentIndex, () => {
    commitMessage.value = ''
  })

  async function refreshBadgeCount(id: string) {
    let count = 0
    for (const w of candidates(records.byProject[id] ?? [])) {
      try {
        if ((await inBackground(() => api.gitBranchContentMerged(w.worktreePath!, w.branchName!))) === true) continue
        const history = await inBackground(() => api.gitBranchHistory(w.worktreePath!, w.branchName!))
        if ((history?.ahead ?? 0) > 0) count++
      } catch {
        // A workstream that cannot be read is simply not counted.
      }
    }
    badgeCount.value = count
  }

  async function open(id: string, path: string, ids?: string[]) {
    projectId.value = id
    projectPath.value = path
    error.value = null
    applyError.value = null
    syncError.value = null
    cleanupError.value = null
    pushState.value = 'idle'
    pushError.value = null
    loading.value = true
    try {
      const entries: QueueEntry[] = []
      for (const w of candidates(records.byProject[id] ?? [], ids)) {
        try {
          const [files, history] = await Promise.all([
            api.gitChangedFilesVsMain(w.worktreePath!),
            api.gitBranchHistory(w.worktreePath!, w.branchName!),
          ])
          if (history?.defaultBranch) defaultBranch.value = history.defaultBranch
          entries.push({
            workstreamId: w.id,
            name: w.name,
            description: w.description,
            branchName: w.branchName!,
            worktreePath: w.worktreePath!,
            commitsAhead: history?.ahead ?? 0,
            filesChanged: files ?? [],
            status: 'pending',
          })
        } catch (e) {
          console.error(`[merge-wizard] Failed to analyze ${w.name}:`, e)
        }
      }
      const kept = entries.filter((e) => e.commitsAhead > 0)
      const found = findOverlaps(kept)
      queue.value = orderQueue(kept, found)
      overlaps.value = found
      currentIndex.value = 0
      commitMessage.value = ''
      step.value = 'queue'
      visible.value = true
      badgeCount.value = queue.value.length
    } catch (e) {
      error.value = messageOf(e)
    } finally {
      loading.value = false
    }
  }

  function reorder(from: number, to: number) {
    if (from === to || from < 0 || to < 0 || from >= queue.value.length || to >= queue.value.length) return
    const next = [...queue.value]
    const [moved] = next.splice(from, 1)
    next.splice(to, 0, moved!)
    queue.value = next
  }

  function startPreflight() {
    applyError.value = null
    const next = queue.value.findIndex((e) => e.status === 'pending')
    if (next < 0) {
      step.value = 'summary'
      return
    }
    queue.value[next]!.status = 'preflight'
    currentIndex.value = next
    step.value = 'preflight'
  }

  function markApplied(hash: string) {
    const entry = currentEntry.value
    if (!entry) return
    entry.status = 'applied'
    entry.mergeCommitHash = hash
    startPreflight()
  }

  function skipCurrent() {
    const entry = currentEntry.value
    if (!entry) return
    entry.status = 'skipped'
    startPreflight()
  }

  /** Brings the project folder up to the default branch's commit; refuses rather than risk an edit. */
  async function syncProjectFolder(): Promise<string | null> {
    if (!projectPath.value) return null
    try {
      await api.gitSyncWorkingDir(projectPath.value)
      return null
    } catch (e) {
      console.error('[apply-wizard] Working dir sync failed:', e)
      return messageOf(e)
    }
  }

  /** The commit the default branch now points at (the folder's HEAD may be another branch). */
  async function defaultBranchTip(path: string): Promise<string> {
    const history = await api.gitDefaultBranchHistory(path, 1)
    return history?.commits[0]?.hash ?? ''
  }

  async function applyCurrent() {
    const entry = currentEntry.value
    const path = projectPath.value
    if (!entry || !path || applying.value) return
    applying.value = true
    applyError.value = null
    try {
      const message = commitMessage.value.trim() || `Apply ${titleOfEntry(entry)}`
      const result = await call.run((_key, guard) =>
        guard.send(() =>
          strategy.value === 'squash'
            ? api.gitSquashMerge(path, entry.branchName, entry.name, message)
            : api.gitMerge(path, entry.branchName, entry.name),
        ),
      )
      if (!result?.success) throw result?.message || 'The merge gave no answer'
      const hash = await defaultBranchTip(path)
      // The merge moved the branch only; a folder that has it checked out would show the merge
      // reversed as staged changes (commits there are refused until it follows). Said at once.
      syncError.value = await syncProjectFolder()
      commitMessage.value = ''
      markApplied(hash)
    } catch (e) {
      applyError.value = messageOf(e)
    } finally {
      applying.value = false
    }
  }

  async function resolveCurrent(check: PreflightCheck) {
    const entry = currentEntry.value
    if (!entry) return
    let files = check.files
    try {
      rebasing.value = true
      const rebase = await call.run((_key, guard) => guard.send(() => api.gitRebaseOntoMain(entry.worktreePath)))
      if (rebase && !rebase.success && rebase.conflictFiles.length > 0) files = rebase.conflictFiles
      // Cancelled: the branch is as it was, and the agent is not asked.
      if (rebase && !rebase.success && rebase.message.startsWith('Rebase cancelled')) {
        applyError.value = rebase.message
        return
      }
    } catch (e) {
      console.error('[merge-wizard] rebase before resolving failed:', e)
    } finally {
      rebasing.value = false
    }
    const applied = queue.value.filter((e) => e.status === 'applied')
    await starter.sendFollowUp(entry.workstreamId, conflictBriefing(applied, entry, files))
  }

  async function push() {
    if (!projectPath.value) return
    pushState.value = 'pushing'
    pushError.value = null
    try {
      const path = projectPath.value
      const result = await call.run((_key, guard) => guard.send(() => api.gitPushBranch(path, defaultBranch.value)))
      pushState.value = result?.success ? 'pushed' : 'failed'
      // git's own words: a rejected push and a missing remote are not a connection problem.
      if (!result?.success) pushError.value = result?.message || 'Push failed'
    } catch (error) {
      pushState.value = 'failed'
      pushError.value = messageOf(error)
    }
  }

  /** Answers false when the clean-up was cancelled (the workstreams not yet archived are kept). */
  async function cleanupApplied(guard?: CancelGuard): Promise<boolean> {
    const path = projectPath.value
    for (const entry of queue.value.filter((e) => e.status === 'applied')) {
      if (guard?.cancelled()) return false
      try {
        // Archiving saves what the worktree still holds onto the branch before removing it, so
        // the branch goes only when the default branch has all of it.
        await lifecycle.archiveWorkstream(entry.workstreamId, guard)
        if (!path) continue
        if ((await api.gitBranchContentMerged(path, entry.branchName)) === true)
          await api.gitDeleteBranch(path, entry.branchName)
        else debugLog(`[merge-wizard] keeping branch ${entry.branchName}: it holds work main lacks`)
      } catch (e) {
        if (guard?.cancelled()) {
          cleanupError.value = messageOf(e)
          return false
        }
        console.error(`[merge-wizard] Cleanup failed for ${entry.name}:`, e)
      }
    }
    return true
  }

  /** Cleans up and syncs the folder; a refused sync keeps the wizard open with the reason. */
  async function finish() {
    finishing.value = true
    syncError.value = null
    cleanupError.value = null
    try {
      if (!(await call.run((_key, guard) => cleanupApplied(guard)))) return
      const refused = await syncProjectFolder()
      if (refused) syncError.value = refused
      else close()
    } finally {
      finishing.value = false
    }
  }

  function close() {
    visible.value = false
    queue.value = []
    overlaps.value = []
    currentIndex.value = 0
    step.value = 'queue'
    error.value = null
    applyError.value = null
    syncError.value = null
    cleanupError.value = null
    pushState.value = 'idle'
    pushError.value = null
    projectId.value = null
    projectPath.value = null
    badgeCount.value = 0
  }

  return {
    visible,
    step,
    queue,
    overlaps,
    strategy,
    commitMessage,
    currentIndex,
    loading,
    error,
    projectId,
    projectPath,
    badgeCount,
    defaultBranch,
    applying,
    rebasing,
    applyError,
    call,
    cleanupError,
    pushState,
    pushError,
    finishing,
    syncError,
    currentEntry,
    appliedCount,
    allApplied,
    refreshBadgeCount,
    open,
    reorder,
    startPreflight,
    applyCurrent,
    markApplied,
    skipCurrent,
    resolveCurrent,
    push,
    cleanupApplied,
    finish,
    close,
  }
})
