// What the resources panel may remove without asking, and how it writes sizes, ages and paths.
// The safe-clean rules are the one place that decides whether a bulk clean may delete something:
// a branch goes only when its work is known to be on the default branch, never on a guess.
import type { OrphanBranch, OrphanWorktree } from '../shell/answers'

/** A path without repeated, trailing or "." separators, so two spellings of one folder compare equal. */
export function samePathForm(path: string): string {
  const absolute = path.startsWith('/')
  const parts = path.split('/').filter((part) => part !== '' && part !== '.')
  return (absolute ? '/' : '') + parts.join('/')
}

/** The branch a worktree folder was made on: the slug is the folder's last component. */
export function branchOfWorktree(path: string): string {
  const parts = samePathForm(path).split('/')
  return `velquist/${parts[parts.length - 1] ?? ''}`
}

/** Branch names whose content the default branch already holds (squash-merged work, for one). */
export type MergedContent = ReadonlySet<string>

/** Merged without doubt: nothing ahead, or every change it made is on the default branch. */
export function branchIsMerged(branch: OrphanBranch, merged: MergedContent): boolean {
  return branch.aheadCount === 0 || merged.has(branch.name)
}

/** A bulk clean removes a worktree folder only when it holds no uncommitted work and no shell runs in it. */
export function worktreeIsSafe(worktree: OrphanWorktree, liveShellPaths: readonly string[]): boolean {
  if (worktree.isDirty) return false
  const path = samePathForm(worktree.path)
  return !liveShellPaths.some((live) => samePathForm(live) === path)
}

/**
 * Whether removing this worktree may delete its branch too: only for a clean folder (a dirty one is
 * saved onto the branch as it goes) whose branch is an orphan of the same scan and merged.
 */
export function branchGoesWithWorktree(
  worktree: OrphanWorktree,
  branches: readonly OrphanBranch[],
  merged: MergedContent,
): boolean {
  if (worktree.isDirty) return false
  const name = `velquist/${worktree.dirName}`
  const branch = branches.find((b) => b.name === name)
  return branch !== undefined && branchIsMerged(branch, merged)
}

/** The label of a branch row: "merged", the count ahead, or that the count is unknown. */
export function branchLabel(branch: OrphanBranch, merged: MergedContent): string {
  if (branchIsMerged(branch, merged)) return 'merged'
  if (branch.aheadCount === null) return 'ahead unknown'
  return `${branch.aheadCount} ahead`
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

/** The age of a Unix time in seconds, against `nowMs`. */
export function formatAge(seconds: number, nowMs: number): string {
  const since = Math.max(0, Math.floor(nowMs / 1000 - seconds))
  if (since < 60) return 'just now'
  if (since < 3600) return `${Math.floor(since / 60)}m ago`
  if (since < 86400) return `${Math.floor(since / 3600)}h ago`
  return `${Math.floor(since / 86400)}d ago`
}

export function shortPath(path: string): string {
  return path.length <= 40 ? path : `...${path.slice(-37)}`
}
