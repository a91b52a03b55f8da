// Scratch sessions: a headless agent run outside any project's workstreams, in a project's folder
// or the home folder. Rows of `scratch_sessions`.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../shell/api'
import { invokeCommand } from '../shell/bridge'
import { getDatabase, type Row } from '../shell/database'
import { newId, nowMs } from '../shell/ids'
import { optionalText } from '../shell/rows'
import { useIdentitiesStore } from './identities'
import { messageOf } from '../lib/errors'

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

export interface ScratchMessage {
  type: string
  content: string
}

export const TITLE_LIMIT = 60
export const scratchTitle = (prompt: string) =>
  prompt.length <= TITLE_LIMIT ? prompt : `${prompt.slice(0, TITLE_LIMIT)}...`

const INSERT_SESSION = `INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, identity_id, project_id, cwd, status, started_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)`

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


export const useScratchStore = defineStore('scratch', () => {
  const sessions = ref<ScratchSession[]>([])
  const activeSessionId = ref<string | null>(null)
  const spawning = ref(false)
  const messages = ref<Record<string, ScratchMessage[]>>({})
  const sessionIdMap = ref<Record<string, string>>({})

  async function load(): Promise<void> {
    const db = await getDatabase()
    sessions.value = (await db.select('SELECT * FROM scratch_sessions ORDER BY started_at DESC')).map(sessionFromRow)
  }

  async function homeFolder(): Promise<string> {
    const home = await invokeCommand<string>('plugin:path|resolve_directory', { directory: 'home' })
    if (!home) throw 'Cannot determine home directory'
    return home
  }

  async function recordFailure(id: string, error: unknown) {
    const failure = { type: 'error', content: messageOf(error) }
    messages.value = { ...messages.value, [id]: [...(messages.value[id] ?? []), failure] }
    try {
      const db = await getDatabase()
      await db.execute('UPDATE scratch_sessions SET status = $1, ended_at = $2 WHERE id = $3', ['error', nowMs(), id])
      await load()
    } catch (dbError) {
      console.error('[scratch] failed to record the error:', dbError)
    }
    const session = sessions.value.find((s) => s.id === id)
    if (session) session.status = 'error'
  }

  async function createAndSpawn(
    prompt: string,
    agentCli: string,
    model: string,
    identityId?: string | null,
    projectId?: string | null,
    cwd?: string | null,
    contextFiles: string[] = [],
  ): Promise<string> {
    spawning.value = true
    const id = newId()
    const storedModel = model === '' ? 'default' : model
    try {
      const folder = cwd || (await homeFolder())
      const db = await getDatabase()
      await db.execute(INSERT_SESSION, [
        id,
        scratchTitle(prompt),
        prompt,
        agentCli,
        storedModel,
        identityId ?? null,
        projectId ?? null,
        folder,
        'running',
        nowMs(),
      ])
      messages.value = { ...messages.value, [id]: [] }
      try {
        const env = identityId ? (await useIdentitiesStore().resolveEnvForCli(identityId, agentCli)).env : {}
        const sessionId = newId()
        sessionIdMap.value = { ...sessionIdMap.value, [id]: sessionId }
        const modelOption = storedModel === 'default' ? null : storedModel
        await api.spawnAgent(id, sessionId, agentCli, folder, prompt, env, false, contextFiles, modelOption)
        await load()
      } catch (error) {
        await recordFailure(id, error)
      }
      activeSessionId.value = id
      return id
    } finally {
      spawning.value = false
    }
  }

  return { sessions, activeSessionId, spawning, messages, sessionIdMap, load, createAndSpawn }
})
