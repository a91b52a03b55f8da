// The editor chat of each project: one headless agent conversation per project, run in the
// project's folder, its messages (table `editor_messages`), one thinking buffer and one processing
// flag shared by all projects, and the agent's edits of open files, kept so they can be undone.
// The agents store routes session events here; this store listens to nothing itself.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { FailureError, messageOf } from '../lib/errors'
import { api } from '../shell/api'
import {
  deleteEditorMessages,
  insertEditorMessage,
  listEditorMessages,
  updateEditorMessageContent,
} from '../shell/db/editorMessages'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import { newId } from '../shell/ids'
import { createChatLog } from './chatLog'
import { useIdentitiesStore } from './identities'
import { modelNotPassedNotice } from './modelTables'
import { useProjectsStore } from './projects'

export type { ChatMessage }

export type EditorChatStatus = 'running' | 'complete' | 'error'

export interface EditorChatSession {
  sessionId: string
  projectId: string
  projectPath: string
  status: EditorChatStatus
  cli: string
  model: string
}

export interface EditRecord {
  filePath: string
  beforeContent: string
  afterContent: string
  timestamp: number
  sessionId: string
}

/** What an undo did: restored the text, found no edit to undo, or kept a file the user changed since. */
export type UndoOutcome = 'restored' | 'none' | 'kept'

/** Asked before an undo would overwrite changes made to the file after the agent's edit. */
export type ConfirmOverwrite = (filePath: string) => Promise<boolean>

export const useEditorChatStore = defineStore('editorChat', () => {
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()

  const sessions = ref<Record<string, EditorChatSession>>({})
  // Messages and their rows; thinking and processing are this store's own, one for all projects.
  const log = createChatLog(
    { insert: insertEditorMessage, update: updateEditorMessageContent, list: listEditorMessages },
    { persistTag: '[editor-chat-persist]', loadTag: '[editor-chat-load]' },
  )
  const activeSessionId = ref<string | null>(null)
  const thinkingText = ref('')
  const editHistory = ref<EditRecord[]>([])
  const spawning = ref(false)
  const processing = ref(false)
  /** The latest text an undo wrote, so an editor showing that file can take it. */
  const lastRestore = ref<{ filePath: string; content: string; version: number } | null>(null)

  const activeSession = computed(
    () => Object.values(sessions.value).find((s) => s.sessionId === activeSessionId.value) ?? null,
  )

  const messagesForProject = (projectId: string): ChatMessage[] => log.messagesOf(projectId)
  const getSessionId = (projectId: string): string | undefined => sessions.value[projectId]?.sessionId || undefined
  // Every session event of every agent asks this first: a map kept while the sessions stay as they
  // are, instead of a walk through them per event.
  const projectOfSession = computed(() => {
    const map = new Map<string, string>()
    for (const s of Object.values(sessions.value))
      if (s.sessionId && !map.has(s.sessionId)) map.set(s.sessionId, s.projectId)
    return map
  })
  const findProjectBySessionId = (sessionId: string): string | undefined =>
    sessionId ? projectOfSession.value.get(sessionId) : undefined

  function appendText(projectId: string, chunk: string) {
    processing.value = false
    log.appendText(projectId, chunk)
  }

  function addMessage(projectId: string, message: ChatMessage) {
    if (!(message.type === 'status' && message.content.startsWith('> '))) processing.value = false
    log.addMessage(projectId, message)
  }

  function appendThinking(text: string) {
    processing.value = false
    thinkingText.value += text
  }

  function clearThinking(projectId: string) {
    if (thinkingText.value.trim() !== '') addMessage(projectId, { type: 'thinking', content: thinkingText.value })
    thinkingText.value = ''
  }

  function setStatus(sessionId: string, status: EditorChatStatus) {
    if (status === 'complete' || status === 'error') processing.value = false
    const projectId = findProjectBySessionId(sessionId)
    if (!projectId) return
    sessions.value = { ...sessions.value, [projectId]: { ...sessions.value[projectId]!, status } }
  }

  /** Reads a project's stored chat once per run, unless it already has messages in memory. */
  async function loadMessages(projectId: string) {
    // Writes under way (a clear's delete among them) land before the rows are read.
    await log.flush(projectId)
    await log.loadMessages(projectId)
  }

  /**
   * Ends the project's agent before a new message starts another process in the same folder. Its
   * session id is dropped first, so the killed process's last events find no owner.
   */
  async function stopRunning(projectId: string) {
    const previous = sessions.value[projectId]
    if (!previous || previous.status !== 'running' || !previous.sessionId) return
    sessions.value = { ...sessions.value, [projectId]: { ...previous, sessionId: '' } }
    try {
      await api.killAgent(previous.sessionId)
    } catch (error) {
      sessions.value = { ...sessions.value, [projectId]: previous }
      throw new FailureError(`The agent is still running and could not be stopped (${messageOf(error)})`, {
        cause: error,
      })
    }
    await api.cleanupHooks(previous.sessionId).catch(() => {})
  }

  async function sendMessage(
    projectId: string,
    projectPath: string,
    prompt: string,
    cli: string,
    attachments: string[] = [],
    model?: string | null,
  ) {
    spawning.value = true
    processing.value = true
    let sessionId: string | null = null
    try {
      if (!log.messages.value[projectId]) log.startEmpty(projectId)
      await stopRunning(projectId)
      addMessage(projectId, { type: 'status', content: `> ${prompt}` })
      const project = projects.projects.find((p) => p.id === projectId)
      const identityId = project?.defaultIdentityId ?? identities.activeIdentityId ?? null
      const credentialId = project?.credentialMap[cli] ?? null
      const env = identityId ? (await identities.resolveEnvForCli(identityId, cli, credentialId)).env : {}
      const continues = projectId in sessions.value
      sessionId = newId()
      activeSessionId.value = sessionId
      const chosen = model || project?.modelMap[cli] || null
      const notice = modelNotPassedNotice(cli, chosen)
      if (notice) addMessage(projectId, { type: 'status', content: notice })
      sessions.value = {
        ...sessions.value,
        [projectId]: { sessionId, projectId, projectPath, status: 'running', cli, model: chosen ?? 'default' },
      }
      await api.spawnAgent({
        workstreamId: projectId,
        sessionId,
        agentCli: cli,
        worktreePath: projectPath,
        prompt,
        env,
        continueSession: continues,
        contextFiles: attachments,
        model: chosen,
      })
    } catch (error) {
      console.error('[editor-chat-spawn] error:', error)
      addMessage(projectId, { type: 'error', content: messageOf(error) })
      // Only this message's own session: another project's run may be the active one.
      if (sessionId) setStatus(sessionId, 'error')
      processing.value = false
    } finally {
      spawning.value = false
    }
  }

  function recordEdit(edit: EditRecord) {
    editHistory.value = [...editHistory.value, edit]
  }

  /**
   * Writes back the text a file had before the agent's latest recorded edit of it. When the file no
   * longer holds what the agent wrote (the user edited it since), `confirm` decides; without it the
   * file is kept. A failed write is thrown to the caller.
   */
  async function undoEdit(filePath: string, confirm?: ConfirmOverwrite): Promise<UndoOutcome> {
    let at = editHistory.value.length - 1
    while (at >= 0 && editHistory.value[at]!.filePath !== filePath) at--
    if (at < 0) return 'none'
    const edit = editHistory.value[at]!
    let current: string | null
    try {
      current = (await api.readTextFile(filePath)) ?? null
    } catch {
      current = null
    }
    if (current !== edit.afterContent && !(await confirm?.(filePath))) return 'kept'
    await api.writeTextFile(filePath, edit.beforeContent)
    editHistory.value = editHistory.value.filter((_, i) => i !== at)
    lastRestore.value = { filePath, content: edit.beforeContent, version: (lastRestore.value?.version ?? 0) + 1 }
    return 'restored'
  }

  function clearHistory(projectId: string) {
    log.discard(projectId)
    // After the writes already under way, so no row of this chat outlives the clear.
    void log.enqueue(projectId, () =>
      deleteEditorMessages(projectId).catch((error: unknown) => console.error('[editor-chat-clear] failed:', error)),
    )
  }

  return {
    sessions,
    messagesByProject: log.messages,
    activeSessionId,
    activeSession,
    thinkingText,
    editHistory,
    spawning,
    processing,
    lastRestore,
    messagesForProject,
    loadMessages,
    sendMessage,
    appendText,
    addMessage,
    appendThinking,
    clearThinking,
    setStatus,
    recordEdit,
    undoEdit,
    clearHistory,
    findProjectBySessionId,
    getSessionId,
    flush: log.flush,
  }
})
