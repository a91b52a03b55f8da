// The operations of the workstreams store that start, continue and end a workstream. They work on
// the store's state, handed in by workstreams.ts.
import type { Ref } from 'vue'
import { api } from '../shell/api'
import { newId, nowMs } from '../shell/ids'
import { useIdentitiesStore } from './identities'
import { useProcessesStore } from './processes'
import { useProjectsStore, type Project } from './projects'
import {
  slugOfWorktree,
  terminalWorkstreamName,
  type ChatMessage,
  type IsolationMode,
  type Panel,
  type Workstream,
  type WorkstreamStatus,
} from './workstreamRecords'
import { messageOf } from '../lib/errors'

export interface WorkstreamState {
  workstreams: Ref<Workstream[]>
  activePanel: Ref<Panel | null>
  spawning: Ref<boolean>
  spawnPhase: Ref<string>
  spawningWorkstreamId: Ref<string | null>
  sessionByWorkstream: Ref<Record<string, string>>
  ptySessionByWorkstream: Ref<Record<string, string>>
  viewMode: Ref<string>
  mergeVersion: Ref<number>
  pendingIsolationMode: Ref<IsolationMode>
  archived: Set<string>
  find(id: string): Workstream | undefined
  run(query: string, values: unknown[]): Promise<unknown>
  addMessage(id: string, message: ChatMessage): void
  forgetMessages(id: string): void
  setStatusInMemory(id: string, status: WorkstreamStatus): void
  updateStatus(id: string, status: WorkstreamStatus): Promise<void>
  pushActivity(id: string, action: string, details?: string, resolvable?: boolean): void
  load(): Promise<void>
}

export interface MergeResult {
  success: boolean
  message: string
}

const INSERT_CHAT = `INSERT INTO workstreams (id, project_id, name, description, status, identity_id, model_override, agent_cli, isolation_mode, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)`
const INSERT_TERMINAL = `INSERT INTO workstreams (id, project_id, name, description, status, identity_id, model_override, agent_cli, mode, isolation_mode, created_at, updated_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`
const SET_WORKTREE = 'UPDATE workstreams SET worktree_path = $1, branch_name = $2, updated_at = $3 WHERE id = $4'
const SET_STATUS = 'UPDATE workstreams SET status = $1, updated_at = $2 WHERE id = $3'
const SET_PTY = 'UPDATE workstreams SET pty_session_id = $1 WHERE id = $2'
const CLEAR_PTY = 'UPDATE workstreams SET pty_session_id = NULL WHERE id = $1'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})

/** The in-memory record of a row just inserted, before its worktree exists. */
function newRecord(
  id: string,
  projectId: string,
  name: string,
  identity: string | null,
  model: string | null,
  agentCli: string,
  isolationMode: IsolationMode,
): Omit<Workstream, 'mode'> {
  return {
    id,
    projectId,
    name,
    status: 'active',
    identityId: identity ?? undefined,
    modelOverride: model ?? undefined,
    agentCli,
    isolationMode,
  }
}

export function workstreamOperations(s: WorkstreamState) {
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const processes = useProcessesStore()

  const projectOf = (w: Workstream): Project | undefined => projects.projects.find((p) => p.id === w.projectId)
  const identityFor = (project: Project) => project.defaultIdentityId ?? identities.activeIdentityId ?? null
  const effortFor = (project: Project, cli: string) => (cli === 'claude' ? (project.effortLevel ?? null) : null)

  async function environment(project: Project, cli: string): Promise<Record<string, string>> {
    const identity = identityFor(project)
    if (!identity) return {}
    return (await identities.resolveEnvForCli(identity, cli, project.credentialMap[cli])).env
  }

  function remember(map: Ref<Record<string, string>>, id: string, session: string) {
    map.value = { ...map.value, [id]: session }
  }

  function forget(map: Ref<Record<string, string>>, id: string) {
    const { [id]: _, ...rest } = map.value
    map.value = rest
  }

  /** Keeps the workstream's terminal session, in memory and on its row. */
  async function recordPty(id: string, ptyId: string) {
    remember(s.ptySessionByWorkstream, id, ptyId)
    await s.run(SET_PTY, [ptyId, id])
  }

  async function createWorktreeFor(id: string, project: Project, slug: string): Promise<string> {
    s.spawnPhase.value = 'worktree'
    const created = await api.createWorktree(project.path, slug)
    if (!created?.path) throw 'create_worktree gave no worktree'
    const branch = created.branchName ?? `velquist/${slug}`
    await s.run(SET_WORKTREE, [created.path, branch, nowMs(), id])
    const record = s.find(id)
    if (record) Object.assign(record, { worktreePath: created.path, branchName: branch })
    await api.checkpointRegisterWorktree(id, created.path)
    return created.path
  }

  /** What a new workstream of either kind starts with; the spawn counts as running from here. */
  function beginSpawn(project: Project, agentCli: string, model: string | null | undefined) {
    s.spawning.value = true
    s.spawningWorkstreamId.value = null
    const id = newId()
    const createdAt = nowMs()
    const identity = identityFor(project)
    const chosenModel = model ?? project.modelMap[agentCli] ?? null
    return { id, createdAt, identity, chosenModel }
  }

  /** A row just inserted goes first in the list and becomes the open panel. */
  function showNew(record: Workstream) {
    s.spawningWorkstreamId.value = record.id
    s.workstreams.value = [record, ...s.workstreams.value]
    s.activePanel.value = { type: 'workstream', id: record.id }
  }

  /** The folder the agent runs in (a new worktree or the project's own) and its environment. */
  async function prepareFolder(id: string, project: Project, name: string, isolation: IsolationMode, agentCli: string) {
    const folder = isolation === 'worktree' ? await createWorktreeFor(id, project, name) : project.path
    s.spawnPhase.value = 'resolving'
    const env = await environment(project, agentCli)
    return { folder, env }
  }

  function endSpawn() {
    s.spawning.value = false
    s.spawnPhase.value = ''
    s.spawningWorkstreamId.value = null
  }

  async function markError(id: string) {
    await ignore(s.run(SET_STATUS, ['error', nowMs(), id]))
    s.setStatusInMemory(id, 'error')
  }

  async function createAndSpawn(
    prompt: string,
    agentCli: string,
    contextFiles: string[] = [],
    model?: string | null,
  ): Promise<string> {
    const project = projects.activeProject
    if (!project) throw 'No active project'
    const isolation = s.pendingIsolationMode.value
    const { id, createdAt, identity, chosenModel } = beginSpawn(project, agentCli, model)
    try {
      s.spawnPhase.value = 'naming'
      const name = (await api.generateWorkstreamName(prompt)) ?? `workstream-${createdAt}`
      await s.run(INSERT_CHAT, [
        id,
        project.id,
        name,
        prompt,
        'active',
        identity,
        chosenModel,
        agentCli,
        isolation,
        createdAt,
        createdAt,
      ])
      showNew({ ...newRecord(id, project.id, name, identity, chosenModel, agentCli, isolation), description: prompt, mode: 'chat' })
      try {
        const { folder, env } = await prepareFolder(id, project, name, isolation, agentCli)
        console.log('[spawn] env resolved, keys:', Object.keys(env))
        if (identity) {
          s.spawnPhase.value = 'validating'
          const readiness = await identities.checkSpawnReadiness(identity, agentCli, project.credentialMap[agentCli])
          if (!readiness.ready) {
            s.addMessage(id, { type: 'error', content: readiness.message })
            await markError(id)
            return id
          }
        }
        s.spawnPhase.value = 'spawning'
        const sessionId = newId()
        remember(s.sessionByWorkstream, id, sessionId)
        const effort = effortFor(project, agentCli)
        await api.spawnAgent(id, sessionId, agentCli, folder, prompt, env, false, contextFiles, chosenModel, effort)
        await recordPty(id, sessionId)
      } catch (error) {
        console.error('[spawn] error:', messageOf(error))
        s.addMessage(id, { type: 'error', content: messageOf(error) })
        await markError(id)
      }
      return id
    } finally {
      endSpawn()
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
      s.spawnPhase.value = 'naming'
      const name = terminalWorkstreamName(createdAt)
      await s.run(INSERT_TERMINAL, [
        id,
        project.id,
        name,
        null,
        'active',
        identity,
        chosenModel,
        agentCli,
        'terminal',
        isolation,
        createdAt,
        createdAt,
      ])
      showNew({ ...newRecord(id, project.id, name, identity, chosenModel, agentCli, isolation), mode: 'terminal' })
      try {
        const { folder, env } = await prepareFolder(id, project, name, isolation, agentCli)
        s.spawnPhase.value = 'spawning'
        const ptyId = await api.spawnTerminalAgent(id, agentCli, folder, env, chosenModel)
        if (ptyId) await recordPty(id, ptyId)
        s.viewMode.value = 'terminal'
        s.pushActivity(id, `Started terminal session (${agentCli})`)
      } catch (error) {
        console.error('[spawn-terminal] error:', messageOf(error))
        await markError(id)
      }
      return id
    } finally {
      endSpawn()
    }
  }

  async function resumeTerminalWorkstream(id: string): Promise<void> {
    const w = s.find(id)
    if (!w?.worktreePath || !w.cliSessionId) throw 'Workstream missing worktree path or CLI session ID'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
    const env = await environment(project, w.agentCli)
    const ptyId = await api.resumeTerminalAgent(id, w.agentCli, w.worktreePath, w.cliSessionId, env, w.modelOverride)
    if (ptyId) remember(s.ptySessionByWorkstream, id, ptyId)
    await s.run('UPDATE workstreams SET status = $1, pty_session_id = $2, updated_at = $3 WHERE id = $4', [
      'active',
      ptyId ?? null,
      nowMs(),
      id,
    ])
    s.setStatusInMemory(id, 'active')
    s.viewMode.value = 'terminal'
  }

  async function sendFollowUp(
    id: string,
    prompt: string,
    contextFiles: string[] = [],
    agentCli?: string,
    model?: string | null,
  ): Promise<void> {
    const w = s.find(id)
    if (!w?.worktreePath) throw 'Workstream not found or has no worktree'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
    const cli = agentCli ?? w.agentCli
    s.addMessage(id, { type: 'status', content: `> ${prompt}` })
    const env = await environment(project, cli)
    const sessionId = newId()
    remember(s.sessionByWorkstream, id, sessionId)
    s.setStatusInMemory(id, 'active')
    await s.run(SET_STATUS, ['active', nowMs(), id])
    const chosenModel = model ?? w.modelOverride ?? null
    const effort = effortFor(project, cli)
    await api.spawnAgent(id, sessionId, cli, w.worktreePath, prompt, env, true, contextFiles, chosenModel, effort)
    await recordPty(id, sessionId)
  }

  /** Ends the workstream's agent and terminal; each step's failure is ignored. */
  async function stopSessions(id: string) {
    const session = s.sessionByWorkstream.value[id]
    if (session) {
      await ignore(api.killAgent(session))
      forget(s.sessionByWorkstream, id)
      await ignore(api.cleanupHooks(session))
    }
    const pty = s.ptySessionByWorkstream.value[id]
    if (pty && pty !== session) await ignore(api.ptyKill(pty))
    if (pty) {
      forget(s.ptySessionByWorkstream, id)
      await ignore(s.run(CLEAR_PTY, [id]))
    }
  }

  async function cancelWorkstream(id: string): Promise<void> {
    await stopSessions(id)
    if (processes.getStatus(id) !== 'stopped') await ignore(processes.stopDevServer(id))
    await s.updateStatus(id, 'paused')
    s.pushActivity(id, 'Stopped')
  }

  async function archiveWorkstream(id: string): Promise<void> {
    const w = s.find(id)
    if (!w) return
    await ignore(api.checkpointUnregisterWorktree(id))
    s.archived.add(id)
    if (s.activePanel.value?.type === 'workstream' && s.activePanel.value.id === id) s.activePanel.value = null
    w.status = 'archived'
    s.forgetMessages(id)
    try {
      await s.run(SET_STATUS, ['archived', nowMs(), id])
    } catch (error) {
      console.error('[archive] DB update failed:', error)
    }
    await stopSessions(id)
    if (processes.getStatus(id) !== 'stopped') void ignore(processes.stopDevServer(id))
    processes.forgetDetectedCommand(id)
    const project = projectOf(w)
    if (project && w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    await ignore(api.cleanupAttachmentTemps(id))
  }

  async function discardWorkstream(id: string): Promise<void> {
    const w = s.find(id)
    await archiveWorkstream(id)
    const project = w && projectOf(w)
    if (w?.branchName && project) await ignore(api.gitDeleteBranch(project.path, w.branchName))
    s.pushActivity(id, 'Discarded')
  }

  async function mergeAndCleanup(id: string, strategy: string, commitMessage?: string): Promise<MergeResult> {
    const w = s.find(id)
    if (!w?.branchName) throw 'Workstream not found or has no branch'
    const project = projectOf(w)
    if (!project) throw 'Project not found'
    const squash = strategy === 'squash'
    const result = squash
      ? await api.gitSquashMerge(
          project.path,
          w.branchName,
          w.name,
          commitMessage || w.description || w.name,
        )
      : await api.gitMerge(project.path, w.branchName, w.name)
    if (!result) throw 'The merge gave no answer'
    if (!result.success) throw result.message
    if (w.worktreePath) await ignore(api.removeWorktree(project.path, slugOfWorktree(w.worktreePath)))
    await ignore(api.gitDeleteBranch(project.path, w.branchName))
    s.archived.add(id)
    w.status = 'archived'
    await s.run(SET_STATUS, ['archived', nowMs(), id])
    await stopSessions(id)
    if (s.activePanel.value?.type === 'workstream' && s.activePanel.value.id === id) s.activePanel.value = null
    s.forgetMessages(id)
    s.pushActivity(id, `${squash ? 'Squash merged' : 'Merged'} to ${project.name}`)
    s.mergeVersion.value += 1
    await s.load()
    return result
  }

  return {
    createAndSpawn,
    createTerminalWorkstream,
    resumeTerminalWorkstream,
    sendFollowUp,
    cancelWorkstream,
    archiveWorkstream,
    discardWorkstream,
    mergeAndCleanup,
  }
}
