// Small rules the git views share: counts, short hashes, relative times, status badges, ref names.
export const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`
export const shortHash = (hash: string) => hash.slice(0, 7)

/** "just now", "5m ago", "3h ago", "2d ago" from a time in Unix seconds. */
export function relativeTime(seconds: number, nowMs = Date.now()): string {
  const age = Math.max(0, Math.floor(nowMs / 1000 - seconds))
  if (age < 60) return 'just now'
  if (age < 3600) return `${Math.floor(age / 60)}m ago`
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`
  return `${Math.floor(age / 86400)}d ago`
}

export interface Badge {
  letter: string
  colour: string
}

const BADGES: Record<string, Badge> = {
  added: { letter: 'A', colour: 'text-status-active bg-status-active/15' },
  untracked: { letter: '?', colour: 'text-status-active bg-status-active/15' },
  modified: { letter: 'M', colour: 'text-status-thinking bg-status-thinking/15' },
  deleted: { letter: 'D', colour: 'text-status-error bg-status-error/15' },
  renamed: { letter: 'R', colour: 'text-accent bg-accent-muted' },
  conflicted: { letter: 'U', colour: 'text-status-error bg-status-error/15' },
}
const OTHER: Badge = { letter: 'M', colour: 'text-accent bg-accent-muted' }

export const badgeOf = (status: string): Badge => BADGES[status] ?? OTHER

/**
 * A path as shown: the back end carries each byte of a name that is not UTF-8 as NUL and two hex
 * digits (so the path goes back to it byte for byte); on screen such a byte reads as \xNN.
 */
export const shownPath = (path: string) => path.replace(/\u0000([0-9a-f]{2})/g, '\\x$1')

/** The name of a path and the short location shown under it. */
export function pathParts(path: string): { name: string; location: string } {
  const parts = path.split('/')
  return { name: parts.at(-1) ?? path, location: parts.length > 2 ? parts.slice(-2).join('/') : path }
}

/** A ref without "HEAD -> " and then "origin/". */
export const cleanRef = (ref: string) => ref.replace(/^HEAD -> /, '').replace(/^origin\//, '')

/** Whether a ref (as git's %D lists it) names the default branch, on any remote. */
export function namesDefault(ref: string, defaultBranch: string): boolean {
  const clean = cleanRef(ref)
  return clean === defaultBranch || clean.endsWith(`/${defaultBranch}`)
}

/** What the agent is told when its branch conflicts with main. */
export function conflictRequest(files: string[], commits: { hash: string; message: string }[]): string {
  return [
    "I'm merging this workstream's branch into main, but there are merge conflicts in the following files:",
    '',
    ...files.map((f) => `- ${f}`),
    '',
    "Here's what this branch's commits did:",
    ...commits.map((c) => `- ${shortHash(c.hash)} ${c.message}`),
    '',
    'Please resolve the merge conflicts in these files. Preserve the intent of both sides — the branch changes AND the main changes. After resolving, remove all conflict markers (<<<<<<<, =======, >>>>>>>).',
  ].join('\n')
}

export interface HistoryCommit {
  hash: string
  refs: string[]
}

/** The conflict request for a branch history: its own commits only, never the main commit it forked from. */
export function historyConflictRequest(
  files: string[],
  history: { defaultBranch: string; commits: (HistoryCommit & { message: string })[] },
): string {
  return conflictRequest(files, branchOnlyCommits(history.commits, history.defaultBranch))
}

/** The commit the branch forked from: the oldest one carrying a ref of the default branch, else the oldest. */
export function forkCommitOf<T extends HistoryCommit>(commits: T[], defaultBranch: string): T | null {
  for (let i = commits.length - 1; i >= 0; i--) {
    if (commits[i]!.refs.some((r) => namesDefault(r, defaultBranch))) return commits[i]!
  }
  return commits.at(-1) ?? null
}

/**
 * The commits drawn in the graph: those not already on the default branch. The fork point is
 * drawn apart, so it is left out even when the default branch has moved on and no ref marks it.
 */
export function branchOnlyCommits<T extends HistoryCommit>(commits: T[], defaultBranch: string): T[] {
  const fork = forkCommitOf(commits, defaultBranch)
  return commits.filter((c) => c !== fork && !c.refs.some((r) => namesDefault(r, defaultBranch)))
}
