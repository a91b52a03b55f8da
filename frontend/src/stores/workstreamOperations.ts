// The operations that start, continue and end a workstream. Each works through the stores that
// own the state it touches; `reload` is the workstreams store's load, which some of them rerun.
import type { GitOpResult } from '../shell/answers'
import { api } from '../shell/api'
import * as rows from '../shell/db/workstreams'
import { debugLog } from '../shell/debugLog'
import { newId, nowMs } from '../shell/ids'
import { messageOf } from '../lib/errors'
import { useIdentitiesStore } from './identities'
import { useProcessesStore } from './processes'
import { useProjectsStore, type Project } from './projects'
import { useWorkstreamActivityStore } from './workstreamActivity'
import { useWorkstreamChatStore } from './workstreamChat'
import { useWorkstreamPanelsStore } from './workstreamPanels'
import {
  slugOfWorktree,
  terminalWorkstreamName,
  useWorkstreamRecordsStore,
  type IsolationMode,
  type Workstream,
} from './workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreamSessions'
import { useWorkstreamSpawnStore } from './workstreamSpawn'

export const AWS_EXPIRED = 'AWS session expired — refresh required'
export const FOLLOW_UP_WHILE_RUNNING = 'The agent is still running: stop it before sending a follow-up'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})

export function workstreamOperations(reload: () => Promise<void>) {
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const processes = useProcessesStore()
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const spawn = useWorkstreamSpawnStore()
  const chat = useWorkstreamChatStore()
  const panels = useWorkstreamPanelsStore()
  const activity = useWorkstreamActivityStore()

  const projectOf = (w: Workstream): Project | undefined => projects.projects.find((p) => p.id === w.projectId)
  const identityFor = (project: Project) => project.defaultIdentityId ?? identities.activeIdentityId ?? null
  const effortFor = (project: Project, cli: string) => (cli === 'claude' ? (project.effortLevel ?? null) : null)

  async function environment(project: Project, cli: string): Promise<Record<string, string>> {
    const identity = identityFor(project)
    if (!identity) return {}
    return (await identities.resolveEnvForCli(identity, cli, project.credentialMap[cli])).env
  }

  /** Creates the worktree, stores its folder and branch, and registers it for checkpoints. */
  async function createWorktreeFor(id: string, project: Project, slug: string): Promise<string> {
    spawn.phase('worktree')
    debugLog('[spawn] creating worktree...')
    const created = await api.createWorktree(project.path, slug)
    if (!created?.path) throw 'create_worktree gave no worktree'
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

  async function markError(id: string) {
    await ignore(rows.setStatus(id, 'error', nowMs()))
    records.setStatusInMemory(id, 'error')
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
    if (!project) throw 'No active project'
    const isolation = panels.pendingIsolationMode
    const { id, createdAt, identity, chosenModel } = beginSpawn(project, agentCli, model)
    try {
      let record: Workstream | undefined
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
        const folder = isolation === 'worktree' ? await createWorktreeFor(id, project, name) : project.path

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
                pendingSpawnArgs: { prompt, agentCli, contextFiles, model: chosenModel },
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
          contextFiles,
          model: chosenModel,
        })
        debugLog('[spawn] agent spawned, session:', session)
      } catch (error) {
        console.error('[spawn] error:', messageOf(error))
        // A failure before the row exists has no workstream to show it in.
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
        const ptyId = await api.spawnTerminalAgent(id, agentCli, folder, env, chosenModel)
        if (ptyId) await sessions.recordPty(id, ptyId)
        panels.viewMode = 'terminal'
        activity.pushActivity(id, `Started terminal session (${agentCli})`)
      } catch (error) {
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
    if (!w?.worktreePath || !w.cliSessionId) throw 'Workstream missing worktree path or CLI session ID'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
    const env = await environment(project, w.agentCli)
    const ptyId = await api.resumeTerminalAgent(id, w.agentCli, w.worktreePath, w.cliSessionId, env, w.modelOverride)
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
    if (!w?.worktreePath) throw 'Workstream not found or has no worktree'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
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
        throw `${FOLLOW_UP_WHILE_RUNNING} (${messageOf(error)})`
      }
      await ignore(api.cleanupHooks(previous))
    }
    const cli = agentCli ?? w.agentCli
    chat.markProcessing(id)
    chat.addMessage(id, { type: 'status', content: `> ${prompt}` })
    const env = await environment(project, cli)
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
      contextFiles,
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

  async function cancelWorkstream(id: string): Promise<void> {
    await sessions.stopAll(id)
    if (processes.getStatus(id) !== 'stopped') await ignore(processes.stopDevServer(id))
    await records.updateStatus(id, 'paused')
    activity.pushActivity(id, 'Stopped')
  }

  function stopDevServerOf(id: string) {
    if (processes.getStatus(id) !== 'stopped') void ignore(processes.stopDevServer(id))
    processes.forgetDetectedCommand(id)
  }

  /** Commits what the agent left uncommitted, so removing the worktree loses nothing. */
  async function checkpointUncommitted(w: Workstream, flow: string) {
    if (!w.worktreePath) return
    try {
      await api.gitCheckpoint(w.worktreePath, null)
    } catch (error) {
      console.warn(`[${flow}] checkpoint of uncommitted work failed:`, error)
    }
  }

  async function archiveWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w) return
    await ignore(api.checkpointUnregisterWorktree(id))
    records.markArchived(id)
    panels.hideWorkstream(id)
    chat.forget(id)
    try {
      await rows.setStatus(id, 'archived', nowMs())
    } catch (error) {
      console.error('[archive] DB update failed:', error)
    }
    await sessions.stopAll(id)
    stopDevServerOf(id)
    const project = projectOf(w)
    // Removing the worktree commits what it still holds first; the branch keeps it.
    if (project && w.worktreePath) {
      await api
        .removeWorktree(project.path, slugOfWorktree(w.worktreePath))
        .catch((error: unknown) => console.warn('[archive] the worktree stays:', error))
    }
    await ignore(api.cleanupAttachmentTemps(id))
  }

  async function discardWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    await archiveWorkstream(id)
    const project = w && projectOf(w)
    if (w?.branchName && project) await ignore(api.gitDeleteBranch(project.path, w.branchName))
    activity.pushActivity(id, 'Discarded')
  }

  async function reopenWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w?.branchName) return
    records.unmarkArchived(id)
    const project = projectOf(w)
    if (!project) {
      records.markArchived(id)
      return
    }
    records.patch(id, { status: 'paused' })
    panels.showWorkstream(id)
    try {
      const slug = w.branchName.replace(/^velquist\//, '')
      const reopened = await api.reopenWorktree(project.path, slug, w.branchName)
      if (!reopened?.path) throw 'reopen_worktree gave no worktree'
      await rows.reopened(id, reopened.path, nowMs())
      // A re-opened worktree is saved by the checkpoint loop like any other.
      await ignore(api.checkpointRegisterWorktree(id, reopened.path))
      await reload()
      panels.showWorkstream(id)
    } catch (error) {
      console.error('[reopen] Worktree recreation failed:', error)
      records.markArchived(id)
      panels.hideWorkstream(id)
      throw error
    }
  }

  async function deleteWorkstream(id: string): Promise<void> {
    const w = records.find(id)
    if (!w) return
    await ignore(api.checkpointUnregisterWorktree(id))
    await sessions.stopAll(id, false)
    stopDevServerOf(id)
    const project = projectOf(w)
    if (project && w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    if (project && w.branchName) await ignore(api.gitDeleteBranch(project.path, w.branchName))
    // Its pasted and dropped files go with it, as on archive.
    await ignore(api.cleanupAttachmentTemps(id))
    await rows.deleteWorkstream(id)
    chat.forget(id)
    sessions.forgetAll(id)
    records.remove(id)
    panels.hideWorkstream(id)
    await reload()
  }

  /** Deletes the branch only when the default branch holds all of its content. */
  async function deleteBranchIfMerged(project: Project, branch: string) {
    let merged = false
    try {
      merged = (await api.gitBranchContentMerged(project.path, branch)) === true
    } catch (error) {
      console.warn('[merge] could not tell whether the branch is merged; keeping it:', error)
    }
    if (merged) await ignore(api.gitDeleteBranch(project.path, branch))
    else debugLog(`[merge] keeping branch ${branch}: it holds work the default branch lacks`)
  }

  async function mergeAndCleanup(id: string, strategy: string, commitMessage?: string): Promise<GitOpResult> {
    const w = records.find(id)
    if (!w?.branchName) throw 'Workstream not found or has no branch'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
    // Uncommitted work is committed first, so it is part of what is merged.
    await checkpointUncommitted(w, 'merge')
    const squash = strategy === 'squash'
    const slug = w.worktreePath ? slugOfWorktree(w.worktreePath) : w.name
    const result = squash
      ? await api.gitSquashMerge(project.path, w.branchName, slug, commitMessage || w.description || w.name)
      : await api.gitMerge(project.path, w.branchName, slug)
    if (!result) throw 'The merge gave no answer'
    if (!result.success) throw result.message
    if (w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    await deleteBranchIfMerged(project, w.branchName)
    records.markArchived(id)
    await ignore(api.checkpointUnregisterWorktree(id))
    await rows.setStatus(id, 'archived', nowMs())
    await sessions.stopAll(id)
    panels.hideWorkstream(id)
    chat.forget(id)
    activity.pushActivity(id, `${squash ? 'Squash merged' : 'Merged'} to ${project.name}`)
    records.mergeVersion += 1
    await reload()
    return result
  }

  return {
    createAndSpawn,
    createTerminalWorkstream,
    resumeTerminalWorkstream,
    sendFollowUp,
    retryBlockedSpawn,
    cancelWorkstream,
    archiveWorkstream,
    discardWorkstream,
    reopenWorkstream,
    deleteWorkstream,
    mergeAndCleanup,
  }
}
