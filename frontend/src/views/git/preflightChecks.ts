// The safety checks before anything reaches main: how each is shown and what its fixes do.
import type { MergeReadiness, PreflightCheck } from '../../shell/answers'
import { api, withCancelKey } from '../../shell/api'
import { FailureError, messageOf } from '../../lib/errors'

export interface CheckFix {
  id: string
  label: string
  title?: string
}

export interface CheckLook {
  passed: string
  failed: string
  tooltip?: string
  fixes: CheckFix[]
}

const LOOKS: Record<string, CheckLook> = {
  worktree_dirty: {
    passed: 'All changes saved',
    failed: 'Unsaved changes in workstream',
    tooltip: 'All files in this workstream must be saved before applying',
    fixes: [{ id: 'save', label: 'Save now' }],
  },
  main_dirty: {
    passed: 'Main is clear',
    failed: 'Unsaved files on main',
    tooltip: 'Main must have no unsaved changes before applying',
    fixes: [
      { id: 'save', label: 'Save now' },
      { id: 'stash', label: 'Set aside', title: 'Stash changes instead of committing' },
    ],
  },
  main_behind: {
    passed: 'Main is up to date',
    failed: 'Main needs updating',
    tooltip: 'Main must include the latest remote changes',
    fixes: [{ id: 'pull', label: 'Update main' }],
  },
  conflicts: {
    passed: 'No file conflicts',
    failed: 'File conflicts detected',
    tooltip: 'Files changed in this workstream must not conflict with main',
    fixes: [{ id: 'resolve', label: 'Ask agent to fix' }],
  },
}

export function lookOf(key: string): CheckLook {
  return LOOKS[key] ?? { passed: key, failed: key, fixes: [{ id: 'none', label: 'Fix' }] }
}

/** Up to ten files, and how many more there are. */
export function shownFiles(files: string[]): { shown: string[]; more: number } {
  return { shown: files.slice(0, 10), more: Math.max(0, files.length - 10) }
}

/** A fix's failure as git wrote it, without the blank lines between its paragraphs. */
export function compactFailure(message: string): string {
  return message.replace(/\n(?:[ \t]*\n)+/g, '\n').trim()
}

export interface Paths {
  projectPath: string
  worktreePath: string
  branchName: string
}

export async function runPreflight(p: Paths): Promise<MergeReadiness> {
  return (await api.gitMergePreflight(p.projectPath, p.worktreePath, p.branchName)) ?? { checks: [], ready: false }
}

const mainStillDirty = async (p: Paths) =>
  (await runPreflight(p)).checks.some((c) => c.key === 'main_dirty' && !c.passed)

/**
 * After a merge by reference the folder that has main checked out still holds the old commit, and
 * git shows the merge reversed as staged changes there. The folder is first moved up to main (which
 * keeps the user's own edits and refuses when it cannot prove that); only what is left is the
 * user's, and only that is ever committed.
 */
async function followMain(p: Paths, forCommit: boolean) {
  try {
    await api.gitSyncWorkingDir(p.projectPath)
  } catch (error) {
    if (!forCommit) return
    throw new FailureError(
      `Main's folder holds staged changes that may undo an applied merge, so nothing was committed: ${messageOf(error)}. Use "Set aside" to keep them apart instead.`,
      { cause: error },
    )
  }
}

/**
 * Runs one fix; 'resolve' is the owner's to handle and is never passed here. A save's commit is
 * sent under `cancelKey` when one is given, so that a hook that hangs can be cancelled.
 */
export async function runFix(check: PreflightCheck, fix: string, p: Paths, cancelKey?: string): Promise<void> {
  const commit = (path: string, message: string) =>
    cancelKey ? withCancelKey(cancelKey, () => api.gitCommitStaged(path, message)) : api.gitCommitStaged(path, message)
  if (check.key === 'worktree_dirty' && fix === 'save') {
    await api.gitStageAll(p.worktreePath)
    await commit(p.worktreePath, 'chore: auto-commit before merge')
  } else if (check.key === 'main_dirty' && fix === 'save') {
    await followMain(p, true)
    if (!(await mainStillDirty(p))) return
    await api.gitStageAll(p.projectPath)
    await commit(p.projectPath, 'chore: save changes before apply')
  } else if (check.key === 'main_dirty' && fix === 'stash') {
    await followMain(p, false)
    if (!(await mainStillDirty(p))) return
    await api.gitStashPush(p.projectPath, 'Set aside before apply')
  } else if (check.key === 'main_behind' && fix === 'pull') {
    const result = await api.gitPullMain(p.projectPath)
    if (result && !result.success) throw new FailureError(result.message || 'Update failed')
  }
}
