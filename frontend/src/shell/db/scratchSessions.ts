// The table `scratch_sessions`: agent runs outside any project's workstreams.
import { getDatabase, type Row } from '../database'
import { optionalText } from '../rows'

export interface ScratchSession {
  id: string
  title: string
  prompt: string
  agentCli: string
  model: string
  identityId?: string
  projectId?: string
  cwd?: string
  status: 'running' | 'complete' | 'error'
  startedAt: number
}

const sessionFromRow = (row: Row): ScratchSession => ({
  id: String(row.id),
  title: String(row.title ?? ''),
  prompt: String(row.prompt ?? ''),
  agentCli: String(row.agent_cli ?? ''),
  model: String(row.model ?? 'default'),
  identityId: optionalText(row.identity_id),
  projectId: optionalText(row.project_id),
  cwd: optionalText(row.cwd),
  status: (optionalText(row.status) as ScratchSession['status'] | undefined) ?? 'running',
  startedAt: Number(row.started_at ?? 0),
})

export async function listScratchSessions(): Promise<ScratchSession[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM scratch_sessions ORDER BY started_at DESC')).map(sessionFromRow)
}

export async function insertScratchSession(session: Omit<ScratchSession, 'status'> & { status: 'running' }) {
  const db = await getDatabase()
  await db.execute(
    `INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, identity_id, project_id, cwd, status, started_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)`,
    [
      session.id,
      session.title,
      session.prompt,
      session.agentCli,
      session.model,
      session.identityId ?? null,
      session.projectId ?? null,
      session.cwd ?? null,
      session.status,
      session.startedAt,
    ],
  )
}

/** A follow-up sets the status alone: the session runs again and has no end yet. */
export async function setScratchStatus(id: string, status: ScratchSession['status']): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE scratch_sessions SET status = $1 WHERE id = $2', [status, id])
}

/** A status with its end time, or none (NULL) while it runs. */
export async function setScratchStatusEnded(id: string, status: string, endedAt: number | null): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE scratch_sessions SET status = $1, ended_at = $2 WHERE id = $3', [status, endedAt, id])
}

/** Deletes the session; its messages go with it. */
export async function deleteScratchSession(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM scratch_sessions WHERE id = $1', [id])
}

export async function renameScratchSession(id: string, title: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE scratch_sessions SET title = $1 WHERE id = $2', [title, id])
}
