// Scratch sessions: a headless agent run outside any workstream, in a project's folder or the home
// folder. Rows of `scratch_sessions`; their chats are kept by the shared chat log in
// `scratch_messages`. The agents store routes each session event here by its session id.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { FailureError, messageOf } from '../lib/errors'
import { api } from '../shell/api'
import { invokeCommand } from '../shell/bridge'
import { scratchMessageRows } from '../shell/db/scratchMessages'
import {
  deleteScratchSession,
  insertScratchSession,
  listScratchSessions,
  renameScratchSession,
  setScratchStatus,
  setScratchStatusEnded,
  type ScratchSession,
} from '../shell/db/scratchSessions'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import { newId, nowMs } from '../shell/ids'
import { createChatLog } from './chatLog'
import { useIdentitiesStore } from './identities'
import { modelNotPassedNotice } from './modelTables'

export type { ScratchSession }

export const TITLE_LIMIT = 60
export const scratchTitle = (prompt: string) =>
  prompt.length <= TITLE_LIMIT ? prompt : `${prompt.slice(0, TITLE_LIMIT)}...`

export const NO_WORKING_FOLDER = 'Session not found or has no working directory'
export const FOLLOW_UP_NOT_STOPPED = 'The previous run could not be stopped'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})

export const useScratchStore = defineStore('scratch', () => {
  const sessions = ref<ScratchSession[]>([])
  const activeSessionId = ref<string | null>(null)
  const spawning = ref(false)
  const sessionIdMap = ref<Record<string, string>>({})
  const log = createChatLog(scratchMessageRows, {
    persistTag: '[scratch-persist-msg]',
    loadTag: '[scratch-load-messages]',
  })

  const find = (id: string) => sessions.value.find((s) => s.id === id)
  const activeSession = computed(() => (activeSessionId.value ? find(activeSessionId.value) : undefined))
  const activeMessages = computed(() => (activeSessionId.value ? log.messagesOf(activeSessionId.value) : []))
  const activeThinking = computed(() => (activeSessionId.value ? log.thinkingOf(activeSessionId.value) : ''))
  const activeProcessing = computed(() => (activeSessionId.value ? log.isProcessing(activeSessionId.value) : false))

  const getAgentSessionId = (id: string): string | undefined => sessionIdMap.value[id]
  const findByAgentSessionId = (sessionId: string): string | undefined =>
    Object.entries(sessionIdMap.value).find(([, current]) => current === sessionId)?.[0]

  function setAgentSession(id: string, sessionId: string) {
    sessionIdMap.value = { ...sessionIdMap.value, [id]: sessionId }
  }

  function forgetAgentSession(id: string) {
    const { [id]: _, ...rest } = sessionIdMap.value
    sessionIdMap.value = rest
  }

  async function loadSessions(): Promise<void> {
    sessions.value = await listScratchSessions()
  }

  async function loadMessages(id: string): Promise<void> {
    await log.loadMessages(id)
  }

  watch(activeSessionId, (id) => {
    if (id) void loadMessages(id)
  })

  async function homeFolder(): Promise<string> {
    const home = await invokeCommand<string>('plugin:path|resolve_directory', { directory: 'home' })
    if (!home) throw new FailureError('Cannot determine home directory')
    return home
  }

  const environment = async (identityId: string | undefined | null, cli: string) =>
    identityId ? (await useIdentitiesStore().resolveEnvForCli(identityId, cli)).env : {}

  const modelOption = (model: string) => (model === 'default' ? null : model)

  async function createAndSpawn(
    prompt: string,
    agentCli: string,
    model: string,
    identityId?: string | null,
    projectId?: string | null,
    projectPath?: string | null,
    attachments: string[] = [],
  ): Promise<string> {
    spawning.value = true
    const id = newId()
    const startedAt = nowMs()
    const storedModel = model === '' ? 'default' : model
    try {
      const folder = projectPath || (await homeFolder())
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
        startedAt,
      })
      log.startEmpty(id)
      log.markProcessing(id)
      const notice = modelNotPassedNotice(agentCli, modelOption(storedModel))
      if (notice) log.addMessage(id, { type: 'status', content: notice })
      const env = await environment(identityId, agentCli)
      // Files staged before the session existed move in with it (removed with the session).
      const files = attachments.length ? ((await api.adoptAttachments(id, attachments)) ?? attachments) : attachments
      const sessionId = newId()
      setAgentSession(id, sessionId)
      await api.spawnAgent({
        workstreamId: id,
        sessionId,
        agentCli,
        worktreePath: folder,
        prompt,
        env,
        continueSession: false,
        contextFiles: files,
        model: modelOption(storedModel),
      })
      await loadSessions()
    } catch (error) {
      console.error('[scratch-spawn] error:', error)
      if (!log.isLoaded(id)) log.startEmpty(id)
      log.addMessage(id, { type: 'error', content: messageOf(error) })
      await ignore(setScratchStatusEnded(id, 'error', nowMs()))
      await ignore(loadSessions())
    } finally {
      spawning.value = false
    }
    activeSessionId.value = id
    return id
  }

  /**
   * Continues the conversation in a new run of the CLI. The previous run is stopped first, so two
   * runs never work in the same folder at once; when it cannot be stopped nothing is started.
   */
  async function sendFollowUp(id: string, prompt: string, attachments: string[] = []): Promise<void> {
    const session = find(id)
    if (!session?.cwd) throw new FailureError(NO_WORKING_FOLDER)
    const previous = getAgentSessionId(id)
    if (previous) {
      // Forgotten before it ends, so its last events no longer reach this chat.
      forgetAgentSession(id)
      try {
        await api.killAgent(previous)
      } catch (error) {
        setAgentSession(id, previous)
        throw new FailureError(`${FOLLOW_UP_NOT_STOPPED}: ${messageOf(error)}`, { cause: error })
      }
      await ignore(api.cleanupHooks(previous))
    }
    log.markProcessing(id)
    log.addMessage(id, { type: 'status', content: `> ${prompt}` })
    try {
      const env = await environment(session.identityId, session.agentCli)
      await setScratchStatus(id, 'running')
      await loadSessions()
      const sessionId = newId()
      setAgentSession(id, sessionId)
      await api.spawnAgent({
        workstreamId: id,
        sessionId,
        agentCli: session.agentCli,
        worktreePath: session.cwd,
        prompt,
        env,
        continueSession: true,
        contextFiles: attachments,
        model: modelOption(session.model),
      })
    } catch (error) {
      log.clearProcessing(id)
      throw error
    }
  }

  function addMessage(id: string, message: ChatMessage) {
    log.addMessage(id, message)
  }

  async function updateStatus(id: string, status: string): Promise<void> {
    const ended = status === 'complete' || status === 'error'
    if (ended) log.clearProcessing(id)
    await setScratchStatusEnded(id, status, ended ? nowMs() : null)
    await loadSessions()
  }

  /** A new title, trimmed and at most TITLE_LIMIT characters; an empty one keeps the old title. */
  async function renameSession(id: string, title: string): Promise<void> {
    const trimmed = title.trim()
    if (trimmed === '' || !find(id)) return
    const next = scratchTitle(trimmed)
    await renameScratchSession(id, next)
    const session = find(id)
    if (session) session.title = next
  }

  async function deleteSession(id: string): Promise<void> {
    const agentSession = getAgentSessionId(id)
    if (agentSession) {
      await ignore(api.killAgent(agentSession))
      forgetAgentSession(id)
      await ignore(api.cleanupHooks(agentSession))
    }
    await log.discard(id)
    // Files dropped while the session was shown were staged under its id.
    await ignore(api.cleanupAttachmentTemps(id))
    await deleteScratchSession(id)
    if (activeSessionId.value === id) activeSessionId.value = null
    await loadSessions()
  }

  return {
    sessions,
    activeSessionId,
    spawning,
    sessionIdMap,
    messagesBySession: log.messages,
    thinkingBySession: log.thinking,
    processingBySession: log.processing,
    activeSession,
    activeMessages,
    activeThinking,
    activeProcessing,
    loadSessions,
    loadMessages,
    createAndSpawn,
    sendFollowUp,
    appendText: log.appendText,
    addMessage,
    appendThinking: log.appendThinking,
    clearThinking: log.clearThinking,
    updateStatus,
    renameSession,
    deleteSession,
    getAgentSessionId,
    findByAgentSessionId,
    flushAll: log.flushAll,
  }
})
