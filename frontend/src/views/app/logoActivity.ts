// How busy the rail's logo looks: running agents, active workstreams and fresh activity entries,
// blended and eased so one busy workstream already shows.

export interface ActivityInputs {
  groups: { id: string; name: string; description?: string | null }[]
  /** project id → group id */
  membership: Map<string, string>
  workstreams: { id: string; projectId: string; status: string }[]
  /** agent status ("running", …) of a workstream's current session, if any */
  sessionStatus: (workstreamId: string) => string | undefined
  /** newest first */
  activityLog: { workstreamId: string; timestamp: number }[]
  now: number
}

const FOCUS_WORDS = /\b(asia|asian|apac)\b/i
const RECENT_MS = 30_000

/** What the level takes from the workstreams alone: which are counted, how many run and are active. */
export interface ActivityBase {
  ids: Set<string>
  running: number
  active: number
}

/**
 * The workstreams' share of the level. It changes only with the workstreams and their sessions, so
 * it is kept apart from the activity entries, which come many times a second while agents stream.
 */
export function logoActivityBase(input: Omit<ActivityInputs, 'activityLog' | 'now'>): ActivityBase | null {
  const focusGroups = new Set(
    input.groups.filter((g) => FOCUS_WORDS.test(`${g.name} ${g.description ?? ''}`)).map((g) => g.id),
  )
  const focusProjects = new Set([...input.membership].filter(([, group]) => focusGroups.has(group)).map(([p]) => p))

  const candidates = input.workstreams.filter((w) => w.status !== 'archived')
  if (candidates.length === 0) return null
  let counted = candidates
  if (focusProjects.size > 0) {
    const focused = candidates.filter((w) => focusProjects.has(w.projectId))
    if (focused.length > 0) counted = focused
  }
  return {
    ids: new Set(counted.map((w) => w.id)),
    running: counted.filter((w) => input.sessionStatus(w.id) === 'running').length,
    active: counted.filter((w) => w.status === 'active').length,
  }
}

/** The level from the workstreams' share and the fresh activity entries (newest first). */
export function logoActivityFrom(
  base: ActivityBase | null,
  activityLog: ActivityInputs['activityLog'],
  now: number,
): number {
  if (!base) return 0
  const recent = activityLog
    .slice(0, 25)
    .filter((e) => base.ids.has(e.workstreamId) && now - e.timestamp <= RECENT_MS).length
  const u = 0.45 * Math.min(base.running / 2, 1) + 0.25 * Math.min(base.active / 4, 1) + 0.55 * Math.min(recent / 10, 1)
  return u <= 0.02 ? 0 : Math.min(1, Math.pow(u, 0.75))
}

export function logoActivityLevel(input: ActivityInputs): number {
  return logoActivityFrom(logoActivityBase(input), input.activityLog, input.now)
}

/** The collapsed rail's two-letter label of a project. */
export function projectInitials(name: string): string {
  const cleaned = name.replace(/[^A-Za-z0-9_\s-]/g, '')
  const words = cleaned.split(/[\s_-]+/).filter((w) => w !== '')
  const initials = words.length >= 2 ? words[0]!.charAt(0) + words[1]!.charAt(0) : name.slice(0, 2)
  return initials.toUpperCase()
}
