// The operations that start a workstream's work: a new chat or terminal workstream, a start an
// expired credential held back, a paused terminal resumed, and a follow-up prompt. Each works
// through the stores that own the state it touches.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { agentCli } from '../../lib/agentClis'
import { api } from '../../shell/api'
import * as rows from '../../shell/db/workstreams'
import { debugLog } from '../../shell/debugLog'
import { newId, nowMs } from '../../shell/ids'
import { FailureError, messageOf } from '../../lib/errors'
import { useIdentitiesStore } from '../identities'
import { modelNotPassedNotice } from '../modelTables'
import { useProjectsStore, type Project } from '../projects'
import { useWorkstreamActivityStore } from './workstreamActivity'
import { useWorkstreamChatStore } from './workstreamChat'
import { useWorkstreamPanelsStore } from './workstreamPanels'
import {
  terminalWorkstreamName,
  useWorkstreamRecordsStore,
  type IsolationMode,
  type Workstream,
} from './workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreamSessions'
import { useWorkstreamSpawnStore } from './workstreamSpawn'
import { useWorktreeCallStore, WorktreeCancelledError } from './worktreeCall'

export const AWS_EXPIRED = 'AWS session expired — refresh required'
export const FOLLOW_UP_WHILE_RUNNING = 'The agent is still running: stop it before sending a follow-up'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})
// A chat workstream goes by its prompt in the list; messages about it use the same words.
const shortLabel = (text: string) => (text.length > 60 ? `${text.slice(0, 57)}...` : text)

export const useWorkstreamStartingStore = defineStore('workstreamStarting', () => {
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const spawn = useWorkstreamSpawnStore()
  const chat = useWorkstreamChatStore()
  const panels = useWorkstreamPanelsStore()
  const activity = useWorkstreamActivityStore()
  const worktreeCall = useWorktreeCallStore()

  /**
   * Why the last start of a workstream came to nothing (its worktree was cancelled), for the
   * project view to show; the prompt of a chat start waits in `returnedPrompt` for the prompt bar.
   */
  const notCreated = ref<{ projectId: string; message: string } | null>(null)
  const returnedPrompt = ref<string | null>(null)
  function takeReturnedPrompt(): string | null {
    const prompt = returnedPrompt.value
    returnedPrompt.value = null
    return prompt
  }

  const projectOf = (w: Workstream): Project | undefined => projects.projects.find((p) => p.id === w.projectId)
  const identityFor = (project: Project) => project.defaultIdentityId ?? identities.activeIdentityId ?? null
  const effortFor = (project: Project, cli: string) =>
    agentCli(cli)?.takesEffort ? (project.effortLevel ?? null) : null

  async function environment(project: Project, cli: string): Promise<Record<string, string>> {
    const identity = identityFor(project)
    if (!identity) return {}
    return (await identities.resolveEnvForCli(identity, cli, project.credentialMap[cli])).env
  }

  /**
   * Creates the worktree, stores its folder and branch, and registers it for checkpoints. The
   * user's post-checkout hook may hold it: it can be cancelled (WorktreeCancelledError).
   */
  async function createWorktreeFor(id: string, project: Project, slug: string, label = slug): Promise<string> {
    spawn.phase('worktree')
    debugLog('[spawn] creating worktree...')
    const created = await worktreeCall.make(id, `Creating the worktree of ${label}...`, () =>
      api.createWorktree(project.path, slug),
    )
    if (!created?.path) throw new FailureError('create_worktree gave no worktree')
    debugLog('[spawn] worktree created:', created.path)
    await rows.setWorktree(id, created.path, created.branchName, nowMs())
    records.patch(id, { worktreePath: created.path, branchName: created.branchName })
    await api.checkpointRegisterWorktree(id, created.path)
    return created.path
  }

  /** What a new workstream of either kind starts with; the start counts as running from here. */
  function beginSpawn(project: Project, agentCli: string, model: string | null | undefined) {
    spawn.begin()
    return {
      id: newId(),
      createdAt: nowMs(),
      identity: identityFor(project),
      chosenModel: model ?? project.modelMap[agentCli] ?? null,
    }
  }

  /** A row just inserted goes first in the list and becomes the open panel. */
  function showNew(record: Workstream) {
    spawn.startedFor(record.id)
    records.addFirst(record)
    panels.showWorkstream(record.id)
  }

  /** Files staged before the workstream existed move in with it: they stay until it is archived. */
  async function keepAttachments(id: string, files: string[]): Promise<string[]> {
    if (files.length === 0) return files
    return (await api.adoptAttachments(id, files)) ?? files
  }

  function noteModelNotPassed(id: string, cli: string, model: string | null | undefined) {
    const notice = modelNotPassedNotice(cli, model)
    if (notice) chat.addMessage(id, { type: 'status', content: notice })
  }

  async function markError(id: string) {
    await ignore(rows.setStatus(id, 'error', nowMs()))
    records.setStatusInMemory(id, 'error')
  }

  /**
   * A start whose worktree was cancelled leaves nothing half-made: the row and its record go, with
   * the files it took over, and the project view says why; a chat start's prompt goes back to the
   * prompt bar. Answers the error the start throws.
   * When the row cannot be deleted it stays, marked "error" with the message, as a failed start.
   */
  async function dropUnmade(
    id: string,
    project: Project,
    name: string,
    error: WorktreeCancelledError,
    prompt?: string,
  ) {
    const message = `"${name}" was not created: ${error.message}`
    try {
      await rows.deleteWorkstream(id)
    } catch (dbError) {
      console.error('[spawn] could not delete the row of a cancelled start:', dbError)
      chat.addMessage(id, { type: 'error', content: message })
      await markError(id)
      return new FailureError(message, { cause: error })
    }
    // Set before the panel goes, so that the prompt bar shown next takes it.
    if (prompt !== undefined) returnedPrompt.value = prompt
    panels.hideWorkstream(id)
    chat.forget(id)
    sessions.forgetAll(id)
    records.remove(id)
    await ignore(api.cleanupAttachmentTemps(id))
    notCreated.value = { projectId: project.id, message }
    return new FailureError(message, { cause: error })
  }

  async function startHeadless(
    w: Workstream,
    project: Project,
    folder: string,
    prompt: string,
    env: Record<string, string>,
    options: { agentCli: string; continueSession: boolean; contextFiles: string[]; model: string | null },
  ) {
    const sessionId = newId()
    sessions.setHeadless(w.id, sessionId)
    const effort = effortFor(project, options.agentCli)
    await api.spawnAgent({
      workstreamId: w.id,
      sessionId,
      agentCli: options.agentCli,
      worktreePath: folder,
      prompt,
      env,
      continueSession: options.continueSession,
      contextFiles: options.contextFiles,
      model: options.model,
      effort,
    })
    await sessions.recordPty(w.id, sessionId)
    return sessionId
  }

  async function createAndSpawn(
    prompt: string,
    agentCli: string,
    contextFiles: string[] = [],
    model?: string | null,
  ): Promise<string> {
    const project = projects.activeProject
    if (!project) throw new FailureError('No active project')
    const isolation = panels.pendingIsolationMode
    const { id, createdAt, identity, chosenModel } = beginSpawn(project, agentCli, model)
    try {
      let record: Workstream | undefined
      let files = contextFiles
      try {
        spawn.phase('naming')
        debugLog('[spawn] generating workstream name...')
        const name = (await api.generateWorkstreamName(prompt)) ?? `workstream-${createdAt}`
        debugLog('[spawn] name generated:', name)
        await rows.insertChatWorkstream({
          id,
          projectId: project.id,
          name,
          description: prompt,
          identityId: identity,
          model: chosenModel,
          agentCli,
          isolationMode: isolation,
          createdAt,
        })
        chat.startEmpty(id)
        files = await keepAttachments(id, contextFiles)
        record = {
          id,
          projectId: project.id,
          name,
          description: prompt,
          status: 'active',
          identityId: identity ?? undefined,
          modelOverride: chosenModel ?? undefined,
          agentCli,
          mode: 'chat',
          isolationMode: isolation,
        }
        showNew(record)
        noteModelNotPassed(id, agentCli, chosenModel)
        const folder =
          isolation === 'worktree' ? await createWorktreeFor(id, project, name, shortLabel(prompt)) : project.path

        spawn.phase('resolving')
        debugLog('[spawn] resolving identity env...')
        const env = await environment(project, agentCli)
        debugLog('[spawn] env resolved, keys:', Object.keys(env))
        debugLog('[spawn] checking spawn readiness...')

        if (identity) {
          spawn.phase('validating')
          const credentialId = project.credentialMap[agentCli]
          const readiness = await identities.checkSpawnReadiness(identity, agentCli, credentialId)
          if (!readiness.ready) {
            const aws = identities.identities
              .find((i) => i.id === identity)
              ?.credentials.find((c) => c.authType === 'aws_profile' && c.remediationCmd)
            if (readiness.validation?.status === 'expired' && aws?.remediationCmd) {
              spawn.spawnBlockedCredential = {
                workstreamId: id,
                credentialId: aws.id,
                profileName: aws.displayName,
                remediationCmd: aws.remediationCmd,
                message: readiness.message,
                pendingSpawnArgs: { prompt, agentCli, contextFiles: files, model: chosenModel },
              }
              chat.addMessage(id, { type: 'status', content: AWS_EXPIRED })
              return id
            }
            chat.addMessage(id, { type: 'error', content: readiness.message })
            await markError(id)
            return id
          }
        }

        spawn.phase('spawning')
        debugLog('[spawn] spawning agent:', agentCli)
        const session = await startHeadless(record, project, folder, prompt, env, {
          agentCli,
          continueSession: false,
          contextFiles: files,
          model: chosenModel,
        })
        debugLog('[spawn] agent spawned, session:', session)
      } catch (error) {
        // A failure before the row exists has no workstream to show it in.
        if (record && error instanceof WorktreeCancelledError) {
          debugLog('[spawn] cancelled:', error.message)
          throw await dropUnmade(id, project, shortLabel(prompt), error, prompt)
        }
        console.error('[spawn] error:', messageOf(error))
        if (!record) throw error
        chat.addMessage(id, { type: 'error', content: messageOf(error) })
        await markError(id)
      }
      return id
    } finally {
      spawn.end()
    }
  }

  async function createTerminalWorkstream(
    agentCli: string,
    isolation: IsolationMode = 'worktree',
    model?: string | null,
  ): Promise<string | undefined> {
    const project = projects.activeProject
    if (!project) return undefined
    const { id, createdAt, identity, chosenModel } = beginSpawn(project, agentCli, model)
    try {
      spawn.phase('naming')
      const name = terminalWorkstreamName(createdAt)
      await rows.insertTerminalWorkstream({
        id,
        projectId: project.id,
        name,
        description: null,
        identityId: identity,
        model: chosenModel,
        agentCli,
        isolationMode: isolation,
        createdAt,
      })
      showNew({
        id,
        projectId: project.id,
        name,
        status: 'active',
        identityId: identity ?? undefined,
        modelOverride: chosenModel ?? undefined,
        agentCli,
        mode: 'terminal',
        isolationMode: isolation,
      })
      try {
        const folder = isolation === 'worktree' ? await createWorktreeFor(id, project, name) : project.path
        spawn.phase('resolving')
        const env = await environment(project, agentCli)
        spawn.phase('spawning')
        const ptyId = await api.spawnTerminalAgent({
          workstreamId: id,
          agentCli,
          worktreePath: folder,
          env,
          model: chosenModel,
        })
        if (ptyId) await sessions.recordPty(id, ptyId)
        panels.viewMode = 'terminal'
        activity.pushActivity(id, `Started terminal session (${agentCli})`)
        const notice = modelNotPassedNotice(agentCli, chosenModel)
        if (notice) activity.pushActivity(id, notice)
      } catch (error) {
        if (error instanceof WorktreeCancelledError) {
          debugLog('[spawn-terminal] cancelled:', error.message)
          throw await dropUnmade(id, project, name, error)
        }
        console.error('[spawn-terminal] error:', messageOf(error))
        await markError(id)
      }
      return id
    } finally {
      spawn.end()
    }
  }

  async function resumeTerminalWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w?.worktreePath || !w.cliSessionId)
      throw new FailureError('Workstream missing worktree path or CLI session ID')
    const project = projectOf(w)
    if (!project) throw new FailureError('Project not found')
    const env = await environment(project, w.agentCli)
    const ptyId = await api.resumeTerminalAgent({
      workstreamId: id,
      agentCli: w.agentCli,
      worktreePath: w.worktreePath,
      cliSessionId: w.cliSessionId,
      env,
      model: w.modelOverride,
    })
    if (ptyId) sessions.setPty(id, ptyId)
    await rows.resumeWithPty(id, ptyId ?? null, nowMs())
    records.setStatusInMemory(id, 'active')
    panels.viewMode = 'terminal'
  }

  async function sendFollowUp(
    id: string,
    prompt: string,
    contextFiles: string[] = [],
    agentCli?: string,
    model?: string | null,
  ): Promise<void> {
    const w = records.find(id)
    if (!w?.worktreePath) throw new FailureError('Workstream not found or has no worktree')
    const project = projectOf(w)
    if (!project) throw new FailureError('Project not found')
    // A follow-up continues the conversation in a new process: the previous one must not run on
    // beside it in the same worktree.
    // Forgotten before it ends, so its last events have no owner.
    const previous = sessions.headlessOf(id)
    if (previous) {
      sessions.forgetHeadless(id)
      try {
        await api.killAgent(previous)
      } catch (error) {
        sessions.setHeadless(id, previous)
        throw new FailureError(`${FOLLOW_UP_WHILE_RUNNING} (${messageOf(error)})`, { cause: error })
      }
      await ignore(api.cleanupHooks(previous))
    }
    const cli = agentCli ?? w.agentCli
    chat.markProcessing(id)
    chat.addMessage(id, { type: 'status', content: `> ${prompt}` })
    noteModelNotPassed(id, cli, model ?? w.modelOverride)
    const env = await environment(project, cli)
    const files = await keepAttachments(id, contextFiles)
    const sessionId = newId()
    sessions.setHeadless(id, sessionId)
    records.setStatusInMemory(id, 'active')
    await rows.setStatus(id, 'active', nowMs())
    await api.spawnAgent({
      workstreamId: id,
      sessionId,
      agentCli: cli,
      worktreePath: w.worktreePath,
      prompt,
      env,
      continueSession: true,
      contextFiles: files,
      model: model ?? w.modelOverride ?? null,
      effort: effortFor(project, cli),
    })
    await sessions.recordPty(id, sessionId)
  }

  async function retryBlockedSpawn(): Promise<void> {
    const blocked = spawn.takeBlocked()
    if (!blocked) return
    const w = records.find(blocked.workstreamId)
    const project = w && projectOf(w)
    if (!w?.worktreePath || !project) return
    const { prompt, agentCli, contextFiles, model } = blocked.pendingSpawnArgs
    spawn.begin()
    spawn.startedFor(w.id)
    try {
      spawn.phase('validating')
      const identity = identityFor(project)
      if (identity) {
        const readiness = await identities.checkSpawnReadiness(identity, agentCli, project.credentialMap[agentCli])
        if (!readiness.ready) {
          chat.addMessage(w.id, { type: 'error', content: readiness.message })
          return
        }
      }
      spawn.phase('resolving')
      const env = await environment(project, agentCli)
      spawn.phase('spawning')
      await startHeadless(w, project, w.worktreePath, prompt, env, {
        agentCli,
        continueSession: false,
        contextFiles,
        model: model ?? null,
      })
    } catch (error) {
      chat.addMessage(w.id, { type: 'error', content: messageOf(error) })
    } finally {
      spawn.end()
    }
  }

  return {
    notCreated,
    returnedPrompt,
    takeReturnedPrompt,
    createAndSpawn,
    createTerminalWorkstream,
    resumeTerminalWorkstream,
    sendFollowUp,
    retryBlockedSpawn,
  }
})
