// The project view's plain rules: labels of tabs and archived entries, the "new" menu, transport
// names and spawn-phase texts.
import { agentCliStream } from '../../lib/agentClis'
import type { NewPanelMode } from '../../stores/settings'
import type { IsolationMode, Workstream } from '../../stores/workstreams/workstreamRecords'

/** The description cut to `limit` characters plus "...", else the name; the title is the whole text. */
export function workstreamLabel(w: Pick<Workstream, 'name' | 'description'>, limit: number) {
  const text = w.description || w.name
  const label = w.description && w.description.length > limit ? `${w.description.slice(0, limit)}...` : text
  return { label, title: text }
}

/** What a tab says it talks to: a chat's stream format, or the CLI a terminal runs (no stream there). */
export const transportOf = (agentCli: string, mode?: string) =>
  mode === 'terminal' ? agentCli : agentCliStream(agentCli)

export interface NewMenuItem {
  mode: NewPanelMode
  label: string
  description: string
}

export function newMenuItems(isolation: IsolationMode): NewMenuItem[] {
  const worktree = isolation === 'worktree'
  return [
    { mode: 'workstream', label: 'Chat', description: 'Start an agent session' },
    { mode: 'terminal-workstream', label: 'Terminal Agent', description: 'Interactive CLI session' },
    {
      mode: 'terminal',
      label: 'Shell',
      description: worktree ? 'Shell in isolated worktree' : 'Shell in project root',
    },
    {
      mode: 'editor',
      label: 'Editor',
      description: worktree ? 'Browse and edit in worktree' : 'Browse and edit files',
    },
  ]
}

/** The item the split button's main half repeats: the last chosen, else the first. */
export const mainItem = (items: NewMenuItem[], last: string) => items.find((i) => i.mode === last) ?? items[0]!

export const ISOLATION_LINE: Record<IsolationMode, string> = {
  main: 'Changes go directly to your main branch',
  worktree: 'Work in an isolated copy — merge when ready',
}

const TERMINAL_PHASES: Record<string, string> = {
  worktree: 'Creating worktree...',
  resolving: 'Resolving identity...',
  spawning: 'Starting CLI...',
}
export const terminalPhaseText = (phase: string) => TERMINAL_PHASES[phase] ?? 'Preparing...'

const CHAT_PHASES: Record<string, string> = {
  naming: 'Generating name...',
  worktree: 'Creating workspace...',
  resolving: 'Resolving identity...',
  validating: 'Checking credentials...',
  spawning: 'Starting agent...',
}
export const chatPhaseText = (phase: string) => CHAT_PHASES[phase] ?? 'Waiting for output...'

/** The last two components of a folder, for the mode bar. */
export function shortFolder(path: string): string {
  return path
    .split(/[\\/]/)
    .filter((p) => p !== '')
    .slice(-2)
    .join('/')
}

export const STATUS_DOT: Record<string, string> = {
  active: 'bg-status-active',
  complete: 'bg-status-active',
  error: 'bg-status-error',
}
export const statusDot = (status: string) => STATUS_DOT[status] ?? 'bg-status-idle'
