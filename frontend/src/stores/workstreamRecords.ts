// The records of the workstreams store and how rows become them.
import type { Row } from '../shell/database'
import { optionalText, parseJsonColumn } from '../shell/rows'

export type WorkstreamStatus = 'active' | 'paused' | 'complete' | 'error' | 'archived'
export type IsolationMode = 'worktree' | 'main'

export interface Workstream {
  id: string
  projectId: string
  name: string
  description?: string
  status: WorkstreamStatus
  worktreePath?: string
  branchName?: string
  identityId?: string
  modelOverride?: string
  agentCli: string
  mode: 'chat' | 'terminal'
  cliSessionId?: string
  isolationMode: IsolationMode
}

/** The row's own bookkeeping that the load reads but the record does not keep. */
export interface WorkstreamRowExtras {
  ptySessionId?: string
  lastHeartbeatAt?: number
  updatedAt: number
}

export interface ChatMessage {
  type: string
  content: string
  toolName?: string
  filePath?: string
  diff?: string
  questions?: unknown[]
}

export type Panel =
  | { type: 'workstream'; id: string }
  | { type: 'terminal'; id: string }
  | { type: 'editor' }
  | { type: 'resources' }

export interface ProjectShell {
  id: string
  projectId: string
  label: string
  worktreePath?: string
}

export interface ActivityEntry {
  id: string
  workstreamId: string
  projectId: string
  projectName: string
  agentCli: string
  action: string
  details?: string
  resolvable?: boolean
  timestamp: number
}

export const ACTIVITY_LIMIT = 50

export function workstreamFromRow(row: Row): Workstream {
  const mode = optionalText(row.mode)
  const isolation = optionalText(row.isolation_mode)
  return {
    id: String(row.id),
    projectId: String(row.project_id),
    name: String(row.name ?? ''),
    description: optionalText(row.description),
    status: String(row.status ?? 'active') as WorkstreamStatus,
    worktreePath: optionalText(row.worktree_path),
    branchName: optionalText(row.branch_name),
    identityId: optionalText(row.identity_id),
    modelOverride: optionalText(row.model_override),
    agentCli: optionalText(row.agent_cli) ?? 'claude',
    mode: mode === 'terminal' ? 'terminal' : 'chat',
    cliSessionId: optionalText(row.cli_session_id),
    isolationMode: isolation === 'main' ? 'main' : 'worktree',
  }
}

export function rowExtras(row: Row): WorkstreamRowExtras {
  return {
    ptySessionId: optionalText(row.pty_session_id),
    lastHeartbeatAt: typeof row.last_heartbeat_at === 'number' ? row.last_heartbeat_at : undefined,
    updatedAt: Number(row.updated_at ?? 0),
  }
}

export function messageFromRow(row: Row): ChatMessage {
  const questions = parseJsonColumn<unknown>(row.questions, undefined)
  return {
    type: String(row.type),
    content: String(row.content ?? ''),
    toolName: optionalText(row.tool_name),
    filePath: optionalText(row.file_path),
    diff: optionalText(row.diff),
    questions: Array.isArray(questions) ? questions : undefined,
  }
}

/** The slug of a worktree: the last component of its folder, whichever separator the path uses. */
export function slugOfWorktree(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '')
  return parts.at(-1) ?? path
}

/** "terminal-" and the UTC creation time as YYYY-MM-DD-HHMMSS. */
export function terminalWorkstreamName(createdAt: number): string {
  return `terminal-${new Date(createdAt).toISOString().slice(0, 19).replace('T', '-').replaceAll(':', '')}`
}

/** The log with a new entry in front, the oldest dropped past the limit. */
export function withActivity(log: readonly ActivityEntry[], entry: ActivityEntry): ActivityEntry[] {
  return [entry, ...log].slice(0, ACTIVITY_LIMIT)
}
