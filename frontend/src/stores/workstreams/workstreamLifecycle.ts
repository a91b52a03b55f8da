// The operations that end or undo a workstream: stop, archive, discard, reopen, delete, and merge
// into the default branch. Each works through the stores that own the state it touches; those that
// change which rows exist rerun the workstreams store's load.
import { defineStore } from 'pinia'
import type { GitOpResult } from '../../shell/answers'
import { api } from '../../shell/api'
import * as rows from '../../shell/db/workstreams'
import { debugLog } from '../../shell/debugLog'
import { nowMs } from '../../shell/ids'
import { sendGuarded, type CancelGuard } from '../../shell/cancellableCall'
import { FailureError, messageOf } from '../../lib/errors'
import { useProcessesStore } from '../processes'
import { useProjectsStore, type Project } from '../projects'
import { useWorkstreamActivityStore } from './workstreamActivity'
import { useWorkstreamChatStore } from './workstreamChat'
import { useWorkstreamPanelsStore } from './workstreamPanels'
import { slugOfWorktree, useWorkstreamRecordsStore, type Workstream } from './workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreamSessions'
import { useWorktreeCallStore, WorktreeCancelledError } from './worktreeCall'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})

export const useWorkstreamLifecycleStore = defineStore('workstreamLifecycle', () => {
  const projects = useProjectsStore()
  const processes = useProcessesStore()
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const chat = useWorkstreamChatStore()
  const panels = useWorkstreamPanelsStore()
  const activity = useWorkstreamActivityStore()
  const worktreeCall = useWorktreeCallStore()

  const projectOf = (w: Workstream): Project | undefined => projects.projects.find((p) => p.id === w.projectId)
  // The workstreams store uses this one, so it hands its load in as it is set up; before that no
  // list has been loaded that could need refreshing.
  let reloadList: () => Promise<void> = () => Promise.resolve()
  const reload = () => reloadList()
  function handReload(load: () => Promise<void>) {
    reloadList = load
  }

  async function cancelWorkstream(id: string): Promise<void> {
    await sessions.stopAll(id)
    if (processes.getStatus(id) !== 'stopped') await ignore(processes.stopDevServer(id))
    await records.updateStatus(id, 'paused')
    activity.pushActivity(id, 'Stopped')
  }

  function stopDevServerOf(id: string) {
    if (processes.getStatus(id) !== 'stopped') void ignore(processes.stopDevServer(id))
    processes.forgetDetectedCommand(id)
  }

  /**
   * Commits what the agent left uncommitted, so removing the worktree loses nothing. The removal
   * may wait on a git hook; sent through `guard`, it can be cancelled, and the workstream then
   * stays (paused, with its worktree) instead of being archived.
   */
  async function archiveWorkstream(id: string, guard?: CancelGuard): Promise<void> {
    const w = records.find(id)
    if (!w) return
    await ignore(api.checkpointUnregisterWorktree(id))
    await sessions.stopAll(id)
    stopDevServerOf(id)
    const project = projectOf(w)
    // Removing the worktree commits what it still holds first; the branch keeps it.
    const worktree = w.worktreePath
    if (project && worktree) {
      try {
        await sendGuarded(guard, () => api.removeWorktree(project.path, slugOfWorktree(worktree)))
      } catch (error) {
        if (guard?.cancelled()) {
          await ignore(api.checkpointRegisterWorktree(id, worktree))
          await records.updateStatus(id, 'paused')
          throw new FailureError(`Archive cancelled: ${messageOf(error)}. The workstream and its worktree are kept.`, {
            cause: error,
          })
        }
        console.warn('[archive] the worktree stays:', error)
      }
    }
    guard?.settle()
    records.markArchived(id)
    panels.hideWorkstream(id)
    chat.forget(id)
    try {
      await rows.setStatus(id, 'archived', nowMs())
    } catch (error) {
      console.error('[archive] DB update failed:', error)
    }
    await ignore(api.cleanupAttachmentTemps(id))
  }

  async function discardWorkstream(id: string, guard?: CancelGuard): Promise<void> {
    const w = records.find(id)
    await archiveWorkstream(id, guard)
    const project = w && projectOf(w)
    if (w?.branchName && project) await ignore(api.gitDeleteBranch(project.path, w.branchName))
    activity.pushActivity(id, 'Discarded')
  }

  /**
   * Recreates the worktree from the kept branch. The user's post-checkout hook may hold it: it can
   * be cancelled, and a failed or cancelled re-open leaves the workstream archived as it was.
   */
  async function reopenWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w?.branchName) return
    records.unmarkArchived(id)
    const project = projectOf(w)
    if (!project) {
      records.markArchived(id)
      return
    }
    records.patch(id, { status: 'paused' })
    panels.showWorkstream(id)
    try {
      const slug = w.branchName.replace(/^velquist\//, '')
      const branch = w.branchName
      const reopened = await worktreeCall.make(id, `Re-opening ${w.description || w.name}...`, () =>
        api.reopenWorktree(project.path, slug, branch),
      )
      if (!reopened?.path) throw new FailureError('reopen_worktree gave no worktree')
      await rows.reopened(id, reopened.path, nowMs())
      // A re-opened worktree is saved by the checkpoint loop like any other.
      await ignore(api.checkpointRegisterWorktree(id, reopened.path))
      await reload()
      // Shown again after the reload, unless the user has gone to another tab meanwhile.
      if (panels.activePanel === null || panels.isShowing(id)) panels.showWorkstream(id)
    } catch (error) {
      if (error instanceof WorktreeCancelledError) debugLog('[reopen] cancelled:', error.message)
      else console.error('[reopen] Worktree recreation failed:', error)
      records.markArchived(id)
      panels.hideWorkstream(id)
      throw error
    }
  }

  async function deleteWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w) return
    await ignore(api.checkpointUnregisterWorktree(id))
    await sessions.stopAll(id, false)
    stopDevServerOf(id)
    const project = projectOf(w)
    if (project && w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    if (project && w.branchName) await ignore(api.gitDeleteBranch(project.path, w.branchName))
    // Its pasted and dropped files go with it, as on archive.
    await ignore(api.cleanupAttachmentTemps(id))
    await rows.deleteWorkstream(id)
    chat.forget(id)
    sessions.forgetAll(id)
    records.remove(id)
    panels.hideWorkstream(id)
    await reload()
  }

  /** Deletes the branch only when the default branch holds all of its content. */
  async function deleteBranchIfMerged(project: Project, branch: string) {
    let merged = false
    try {
      merged = (await api.gitBranchContentMerged(project.path, branch)) === true
    } catch (error) {
      console.warn('[merge] could not tell whether the branch is merged; keeping it:', error)
    }
    if (merged) await ignore(api.gitDeleteBranch(project.path, branch))
    else debugLog(`[merge] keeping branch ${branch}: it holds work the default branch lacks`)
  }

  /** The checkpoint and the merge may wait on git hooks; sent through `guard`, they can be cancelled. */
  async function mergeAndCleanup(
    id: string,
    strategy: string,
    commitMessage?: string,
    guard?: CancelGuard,
  ): Promise<GitOpResult> {
    const w = records.find(id)
    if (!w?.branchName) throw new FailureError('Workstream not found or has no branch')
    const project = projectOf(w)
    if (!project) throw new FailureError('Project not found')
    // Uncommitted work is committed first, so it is part of what is merged; when that commit is
    // refused (a hook, commit signing) nothing is merged, or the merge would leave the work out.
    if (w.worktreePath) {
      try {
        const worktree = w.worktreePath
        await sendGuarded(guard, () => api.gitCheckpoint(worktree, null))
      } catch (error) {
        throw new FailureError(
          `Nothing was merged: the workstream's uncommitted work could not be committed: ${messageOf(error)}`,
          { cause: error },
        )
      }
    }
    const squash = strategy === 'squash'
    const slug = w.worktreePath ? slugOfWorktree(w.worktreePath) : w.name
    const branch = w.branchName
    const result = await sendGuarded(guard, () =>
      squash
        ? api.gitSquashMerge(project.path, branch, slug, commitMessage || w.description || w.name)
        : api.gitMerge(project.path, branch, slug),
    )
    if (!result) throw new FailureError('The merge gave no answer')
    if (!result.success) throw new FailureError(result.message)
    // Merged: what follows tidies up and is not taken back.
    guard?.settle()
    if (w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    await deleteBranchIfMerged(project, w.branchName)
    records.markArchived(id)
    await ignore(api.checkpointUnregisterWorktree(id))
    await rows.setStatus(id, 'archived', nowMs())
    await sessions.stopAll(id)
    panels.hideWorkstream(id)
    chat.forget(id)
    activity.pushActivity(id, `${squash ? 'Squash merged' : 'Merged'} to ${project.name}`)
    records.mergeVersion += 1
    await reload()
    return result
  }

  return {
    cancelWorkstream,
    archiveWorkstream,
    discardWorkstream,
    reopenWorkstream,
    deleteWorkstream,
    mergeAndCleanup,
    handReload,
  }
})
