// The table `workstreams`: one row per line of work of an agent, with its worktree, branch and the
// sessions that serve it.
import { DEFAULT_AGENT_CLI } from '../../lib/agentClis'
import { getDatabase, type Row } from '../database'
import { optionalText } from '../rows'

export type WorkstreamStatus = 'active' | 'paused' | 'complete' | 'error' | 'archived'
export type IsolationMode = 'worktree' | 'main'
export type WorkstreamMode = 'chat' | 'terminal'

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
  mode: WorkstreamMode
  cliSessionId?: string
  isolationMode: IsolationMode
}

/** The row's own bookkeeping that the load reads but the record does not keep. */
export interface WorkstreamRowExtras {
  ptySessionId?: string
  lastHeartbeatAt?: number
  updatedAt: number
}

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
    agentCli: optionalText(row.agent_cli) ?? DEFAULT_AGENT_CLI,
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

async function run(query: string, values: unknown[]): Promise<number> {
  const db = await getDatabase()
  return (await db.execute(query, values)).rowsAffected
}

/** Every row, newest first, as records together with their bookkeeping. */
export async function listWorkstreams(): Promise<Array<{ record: Workstream; extras: WorkstreamRowExtras }>> {
  const db = await getDatabase()
  const rows = await db.select('SELECT * FROM workstreams ORDER BY created_at DESC')
  return rows.map((row) => ({ record: workstreamFromRow(row), extras: rowExtras(row) }))
}

export interface NewWorkstream {
  id: string
  projectId: string
  name: string
  description: string | null
  identityId: string | null
  model: string | null
  agentCli: string
  isolationMode: IsolationMode
  createdAt: number
}

export async function insertChatWorkstream(w: NewWorkstream): Promise<void> {
  await run(
    `INSERT INTO workstreams (id, project_id, name, description, status, identity_id, model_override, agent_cli, isolation_mode, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)`,
    [
      w.id,
      w.projectId,
      w.name,
      w.description,
      'active',
      w.identityId,
      w.model,
      w.agentCli,
      w.isolationMode,
      w.createdAt,
      w.createdAt,
    ],
  )
}

export async function insertTerminalWorkstream(w: NewWorkstream): Promise<void> {
  await run(
    `INSERT INTO workstreams (id, project_id, name, description, status, identity_id, model_override, agent_cli, mode, isolation_mode, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`,
    [
      w.id,
      w.projectId,
      w.name,
      w.description,
      'active',
      w.identityId,
      w.model,
      w.agentCli,
      'terminal',
      w.isolationMode,
      w.createdAt,
      w.createdAt,
    ],
  )
}

export const setWorktree = (id: string, worktreePath: string, branchName: string, now: number) =>
  run('UPDATE workstreams SET worktree_path = $1, branch_name = $2, updated_at = $3 WHERE id = $4', [
    worktreePath,
    branchName,
    now,
    id,
  ])

export const setStatus = (id: string, status: WorkstreamStatus, now: number) =>
  run('UPDATE workstreams SET status = $1, updated_at = $2 WHERE id = $3', [status, now, id])

/** A status change that never brings an archived row back. */
export const setStatusUnlessArchived = (id: string, status: WorkstreamStatus, now: number) =>
  run("UPDATE workstreams SET status = $1, updated_at = $2 WHERE id = $3 AND status != 'archived'", [status, now, id])

/** An active row whose terminal is gone: paused, its terminal and heartbeat forgotten. */
export const pauseOrphaned = (id: string, now: number) =>
  run(
    "UPDATE workstreams SET status = 'paused', pty_session_id = NULL, last_heartbeat_at = NULL, updated_at = $1 " +
      "WHERE id = $2 AND status = 'active'",
    [now, id],
  )

/** A terminal workstream whose terminal ended. */
export const pauseEndedTerminal = (id: string, now: number) =>
  run('UPDATE workstreams SET status = $1, pty_session_id = NULL, updated_at = $2 WHERE id = $3', ['paused', now, id])

export const setPtySession = (id: string, ptySessionId: string) =>
  run('UPDATE workstreams SET pty_session_id = $1 WHERE id = $2', [ptySessionId, id])

export const clearPtySession = (id: string) => run('UPDATE workstreams SET pty_session_id = NULL WHERE id = $1', [id])

export const resumeWithPty = (id: string, ptySessionId: string | null, now: number) =>
  run('UPDATE workstreams SET status = $1, pty_session_id = $2, updated_at = $3 WHERE id = $4', [
    'active',
    ptySessionId,
    now,
    id,
  ])

export const setCliSessionId = (id: string, cliSessionId: string, now: number) =>
  run('UPDATE workstreams SET cli_session_id = $1, updated_at = $2 WHERE id = $3', [cliSessionId, now, id])

export const rename = (id: string, name: string, now: number) =>
  run('UPDATE workstreams SET name = $1, updated_at = $2 WHERE id = $3', [name, now, id])

/** A re-opened worktree: its new folder, the row paused. */
export const reopened = (id: string, worktreePath: string, now: number) =>
  run('UPDATE workstreams SET worktree_path = $1, status = $2, updated_at = $3 WHERE id = $4', [
    worktreePath,
    'paused',
    now,
    id,
  ])

export const deleteWorkstream = (id: string) => run('DELETE FROM workstreams WHERE id = $1', [id])
