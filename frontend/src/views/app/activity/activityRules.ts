// The activity panel's rules: which state a workstream shows, the listing order, relative times
// and the "Today" digest with its copy texts. Pure functions of the stores' data and a clock.
import type { ActivityEntry } from '../../../stores/workstreams/workstreamActivity'

export interface WorkstreamLike {
  id: string
  projectId: string
  status: string
  name?: string | null
  description?: string | null
  worktreePath?: string | null
  branchName?: string | null
}

export type StateColour = 'amber' | 'red' | 'green' | 'blue' | 'muted'

export interface ShownState {
  icon: string
  colour: StateColour
  label: string
  priority: number
}

// One object per state: the list is rebuilt whenever any chat gains a message, and a card whose
// state is the same object as before is not drawn again.
const STATES: Record<string, ShownState> = {
  waiting: { icon: '?', colour: 'amber', label: 'Waiting for input', priority: 0 },
  error: { icon: '!', colour: 'red', label: 'Error', priority: 1 },
  complete: { icon: '✓', colour: 'green', label: 'Complete', priority: 2 },
  active: { icon: '●', colour: 'blue', label: 'Running', priority: 3 },
  paused: { icon: '‖', colour: 'muted', label: 'Paused', priority: 4 },
}
const otherStates = new Map<string, ShownState>()

export function stateOf(status: string, waiting: boolean): ShownState {
  if (waiting) return STATES.waiting!
  if (Object.hasOwn(STATES, status) && status !== 'waiting') return STATES[status]!
  let state = otherStates.get(status)
  if (!state) otherStates.set(status, (state = { icon: '○', colour: 'muted', label: status, priority: 5 }))
  return state
}

/** Every workstream that is not archived, by priority; equal priorities keep the store's order. */
export function listWorkstreams<W extends WorkstreamLike>(
  all: W[],
  waiting: (id: string) => boolean,
): { workstream: W; state: ShownState }[] {
  return all
    .filter((w) => w.status !== 'archived')
    .map((workstream, index) => ({ workstream, state: stateOf(workstream.status, waiting(workstream.id)), index }))
    .sort((a, b) => a.state.priority - b.state.priority || a.index - b.index)
    .map(({ workstream, state }) => ({ workstream, state }))
}

export function relativeTime(timestamp: number, now: number): string {
  const seconds = Math.floor((now - timestamp) / 1000)
  if (seconds < 60) return 'just now'
  const minutes = Math.floor(seconds / 60)
  if (minutes < 60) return `${minutes}m ago`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours}h ago`
  return `${Math.floor(hours / 24)}d ago`
}

export function titleOf(w: WorkstreamLike): string {
  return w.description || w.name || ''
}

export const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}...` : text)

export interface DigestGroup {
  projectId: string
  projectName: string
  entries: ActivityEntry[]
  latest: number
}

/** Entries since local midnight of `now`'s day, by project; newest group first, entries oldest first. */
export function todayDigest(log: ActivityEntry[], now: number): DigestGroup[] {
  const midnight = new Date(now)
  midnight.setHours(0, 0, 0, 0)
  const groups = new Map<string, DigestGroup>()
  for (const entry of log) {
    if (entry.timestamp < midnight.getTime()) continue
    let group = groups.get(entry.projectId)
    if (!group) {
      group = { projectId: entry.projectId, projectName: entry.projectName, entries: [], latest: entry.timestamp }
      groups.set(entry.projectId, group)
    }
    group.entries.push(entry)
    group.latest = Math.max(group.latest, entry.timestamp)
  }
  const list = [...groups.values()]
  for (const group of list) group.entries.sort((a, b) => a.timestamp - b.timestamp)
  return list.sort((a, b) => b.latest - a.latest)
}

export const digestCount = (groups: DigestGroup[]) => groups.reduce((n, g) => n + g.entries.length, 0)

export function groupText(group: DigestGroup): string {
  return [group.projectName, ...group.entries.map((e) => `- ${e.action}`)].join('\n')
}

export function digestDate(now: number, locale?: string): string {
  return new Date(now).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' })
}

export function digestText(groups: DigestGroup[], now: number, locale?: string): string {
  return [`Today (${digestDate(now, locale)})`, ...groups.map(groupText)].join('\n\n')
}

export function clockTime(timestamp: number): string {
  const d = new Date(timestamp)
  return `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`
}

/** An activity text with the folders it happened in cut off its paths: "Write src/a.ts", not the whole path. */
export function shortAction(action: string, roots: readonly (string | undefined)[]): string {
  let shown = action
  // The longest first: a worktree sits inside its project's folder.
  for (const root of [...roots].filter((r): r is string => !!r).sort((a, b) => b.length - a.length)) {
    const prefix = root.endsWith('/') ? root : `${root}/`
    shown = shown.split(prefix).join('')
  }
  return shown
}

/** "1 commit behind master": the distance of a branch, against the branch it is measured on. */
export const behindText = (behind: number, defaultBranch = 'main') =>
  `${behind} commit${behind === 1 ? '' : 's'} behind ${defaultBranch}`
