import { describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { freshPinia } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  shell = installed
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  shell.answers.set('generate_workstream_name', { ok: 'brave-otter' })
  shell.answers.set('create_worktree', { ok: { path: '/r/shop/.velquist/worktrees/brave-otter-2', branchName: 'velquist/brave-otter-2' } })
})

async function activeProjectStores() {
  await freshPinia()
  const projects = (await import('./projects')).useProjectsStore()
  const workstreams = (await import('./workstreams')).useWorkstreamStore()
  await projects.load()
  projects.setActive('p')
  return { projects, workstreams }
}

const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)
const insertWorkstream = (name: string, status: string, worktreePath: string, branchName: string) =>
  shell.query(
    'INSERT INTO workstreams (id, project_id, name, status, worktree_path, branch_name, created_at, updated_at) ' +
      "VALUES ('w', 'p', $1, $2, $3, $4, 1, 1)",
    [name, status, worktreePath, branchName],
  )
const row = (id: string) => shell.query('SELECT * FROM workstreams WHERE id = $1', [id])[0]

describe('starting a chat workstream', () => {
  it('in its own worktree stores the path and branch that create_worktree answered and starts the agent there', async () => {
    const { workstreams } = await activeProjectStores()
    const id = await workstreams.createAndSpawn('Fix the cart', 'claude')
    expect(row(id)).toMatchObject({
      name: 'brave-otter',
      description: 'Fix the cart',
      status: 'active',
      isolation_mode: 'worktree',
      worktree_path: '/r/shop/.velquist/worktrees/brave-otter-2',
      branch_name: 'velquist/brave-otter-2',
      pty_session_id: workstreams.getSessionId(id),
    })
    expect(calls('checkpoint_register_worktree')).toEqual([{ workstreamId: id, worktreePath: '/r/shop/.velquist/worktrees/brave-otter-2' }])
    expect(calls('spawn_agent')).toEqual([
      expect.objectContaining({ workstreamId: id, worktreePath: '/r/shop/.velquist/worktrees/brave-otter-2', continueSession: false, env: {} }),
    ])
    expect(workstreams.activeWorkstream?.id).toBe(id)
    expect(workstreams.spawning).toBe(false)
  })

  it('in isolation mode "main" makes no worktree and starts the agent in the project folder', async () => {
    const { workstreams } = await activeProjectStores()
    workstreams.pendingIsolationMode = 'main'
    const id = await workstreams.createAndSpawn('Fix the cart', 'codex')
    expect(row(id)).toMatchObject({ isolation_mode: 'main', worktree_path: null })
    expect(calls('create_worktree')).toEqual([])
    expect(calls('checkpoint_register_worktree')).toEqual([])
    expect(calls('spawn_agent')[0]).toMatchObject({ worktreePath: '/r/shop', agentCli: 'codex' })
  })

  it('a failing start is written into the workstream as an error and still answers its id', async () => {
    shell.answers.set('spawn_agent', { err: 'Failed to spawn claude: not found' })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { workstreams } = await activeProjectStores()
    const id = await workstreams.createAndSpawn('Fix the cart', 'claude')
    expect(row(id)).toMatchObject({ status: 'error' })
    expect(workstreams.workstreams[0]?.status).toBe('error')
    expect(workstreams.activeMessages.at(-1)).toEqual({ type: 'error', content: 'Failed to spawn claude: not found' })
  })

  it('without an active project rejects with "No active project"', async () => {
    const { workstreams, projects } = await activeProjectStores()
    projects.setActive(null)
    await expect(workstreams.createAndSpawn('x', 'claude')).rejects.toBe('No active project')
  })
})

describe('ending a workstream', () => {
  it('archiving removes the worktree by the last component of a Windows path and keeps the branch', async () => {
    insertWorkstream('renamed', 'paused', 'C:\\r\\shop\\.velquist\\worktrees\\terminal-x', 'velquist/terminal-x')
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await workstreams.archiveWorkstream('w')
    expect(calls('remove_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'terminal-x' }])
    expect(calls('git_delete_branch')).toEqual([])
    expect(row('w')).toMatchObject({ status: 'archived', worktree_path: 'C:\\r\\shop\\.velquist\\worktrees\\terminal-x' })
    await workstreams.load()
    expect(workstreams.workstreams[0]?.status).toBe('archived')
  })

  it('a merge that does not succeed throws its message and leaves everything as it was', async () => {
    insertWorkstream('otter', 'complete', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shell.answers.set('git_squash_merge', { ok: { success: false, message: 'Merge conflict in cart.ts' } })
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await expect(workstreams.mergeAndCleanup('w', 'squash')).rejects.toBe('Merge conflict in cart.ts')
    expect(calls('git_squash_merge')).toEqual([
      { projectPath: '/r/shop', branchName: 'velquist/otter', worktreeSlug: 'otter', commitMessage: 'otter' },
    ])
    expect(calls('remove_worktree')).toEqual([])
    expect(row('w')).toMatchObject({ status: 'complete' })
    expect(workstreams.mergeVersion).toBe(0)
  })
})
