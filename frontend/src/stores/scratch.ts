// Scratch sessions: a headless agent run outside any project's workstreams, in a project's folder
// or the home folder. Rows of `scratch_sessions`.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../shell/api'
import { invokeCommand } from '../shell/bridge'
import { endScratchSession, insertScratchSession, listScratchSessions, type ScratchSession } from '../shell/db/scratchSessions'
import { newId, nowMs } from '../shell/ids'
import { useIdentitiesStore } from './identities'
import { messageOf } from '../lib/errors'

export type { ScratchSession }

export interface ScratchMessage {
  type: string
  content: string
}

export const TITLE_LIMIT = 60
export const scratchTitle = (prompt: string) =>
  prompt.length <= TITLE_LIMIT ? prompt : `${prompt.slice(0, TITLE_LIMIT)}...`

export const useScratchStore = defineStore('scratch', () => {
  const sessions = ref<ScratchSession[]>([])
  const activeSessionId = ref<string | null>(null)
  const spawning = ref(false)
  const messages = ref<Record<string, ScratchMessage[]>>({})
  const sessionIdMap = ref<Record<string, string>>({})

  async function load(): Promise<void> {
    sessions.value = await listScratchSessions()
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
      await endScratchSession(id, 'error', nowMs())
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
      await insertScratchSession({
        id,
        title: scratchTitle(prompt),
        prompt,
        agentCli,
        model: storedModel,
        identityId: identityId ?? undefined,
        projectId: projectId ?? undefined,
        cwd: folder,
        status: 'running',
        startedAt: nowMs(),
      })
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
