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
const order = (...names: string[]) => shell.invoke.mock.calls.map(([n]) => n).filter((n) => names.includes(n))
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
    expect(workstreams.activeMessages.at(-1)).toMatchObject({ type: 'error', content: 'Failed to spawn claude: not found' })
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

  it.each([
    ['a branch whose content is on the default branch is deleted', true, [{ projectPath: '/r/shop', branchName: 'velquist/otter' }]],
    ['a branch holding work the default branch lacks is kept', false, []],
  ])('merging commits uncommitted work first; %s', async (_, merged, deleted) => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shell.answers.set('git_merge', { ok: { success: true, message: 'Merged successfully' } })
    shell.answers.set('git_branch_content_merged', { ok: merged })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await expect(workstreams.mergeAndCleanup('w', 'merge')).resolves.toEqual({ success: true, message: 'Merged successfully' })
    expect(calls('git_checkpoint')).toEqual([{ worktreePath: '/r/shop/.velquist/worktrees/otter', message: null }])
    expect(order('git_checkpoint', 'git_merge', 'remove_worktree')).toEqual(['git_checkpoint', 'git_merge', 'remove_worktree'])
    expect(calls('git_delete_branch')).toEqual(deleted)
    expect(row('w')).toMatchObject({ status: 'archived' })
    expect(workstreams.mergeVersion).toBe(1)
  })

  it.each([
    ['archiving', 'archiveWorkstream'],
    ['deleting', 'deleteWorkstream'],
  ] as const)('%s removes its attachment folder', async (_, operation) => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await workstreams[operation]('w')
    expect(calls('cleanup_attachment_temps')).toEqual([{ workstreamId: 'w' }])
  })

  it('archiving takes the worktree out of the checkpoint loop before removing it', async () => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await workstreams.archiveWorkstream('w')
    expect(order('checkpoint_unregister_worktree', 'remove_worktree')).toEqual(['checkpoint_unregister_worktree', 'remove_worktree'])
  })

  it('re-opening recreates the worktree from the branch and registers it for checkpoints', async () => {
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shell.answers.set('reopen_worktree', { ok: { path: '/r/shop/.velquist/worktrees/otter', branchName: 'velquist/otter' } })
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await workstreams.reopenWorkstream('w')
    expect(calls('reopen_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'otter', branchName: 'velquist/otter' }])
    expect(calls('checkpoint_register_worktree')).toContainEqual({ workstreamId: 'w', worktreePath: '/r/shop/.velquist/worktrees/otter' })
    expect(row('w')).toMatchObject({ status: 'paused' })
    expect(workstreams.activeWorkstreamId).toBe('w')
  })

  it('re-opening a workstream whose branch is gone leaves it archived and passes the error on', async () => {
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shell.answers.set('reopen_worktree', { err: "git worktree add failed: invalid reference: velquist/otter" })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { workstreams } = await activeProjectStores()
    await workstreams.load()
    await expect(workstreams.reopenWorkstream('w')).rejects.toContain('invalid reference')
    expect(workstreams.workstreams[0]?.status).toBe('archived')
    expect(workstreams.activePanel).toBeNull()
  })
})

describe('a follow-up', () => {
  async function running() {
    insertWorkstream('otter', 'complete', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const stores = await activeProjectStores()
    await stores.workstreams.load()
    stores.workstreams.sessionByWorkstream = { w: 'old-session' }
    return stores.workstreams
  }

  it('stops the previous agent of the conversation before starting the next one', async () => {
    const workstreams = await running()
    await workstreams.sendFollowUp('w', 'Now the tests')
    expect(order('kill_agent', 'spawn_agent')).toEqual(['kill_agent', 'spawn_agent'])
    expect(calls('kill_agent')).toEqual([{ sessionId: 'old-session' }])
    const [spawned] = calls('spawn_agent') as Array<{ sessionId: string; continueSession: boolean; prompt: string }>
    expect(spawned).toMatchObject({ continueSession: true, prompt: 'Now the tests' })
    expect(spawned!.sessionId).not.toBe('old-session')
    expect(workstreams.getSessionId('w')).toBe(spawned!.sessionId)
    expect(row('w')).toMatchObject({ status: 'active', pty_session_id: spawned!.sessionId })
  })

  it('is refused with a message while the previous agent cannot be stopped', async () => {
    shell.answers.set('kill_agent', { err: 'kill failed: permission denied' })
    const workstreams = await running()
    await expect(workstreams.sendFollowUp('w', 'Now the tests')).rejects.toBe(
      'The agent is still running: stop it before sending a follow-up (kill failed: permission denied)',
    )
    expect(calls('spawn_agent')).toEqual([])
    expect(workstreams.getSessionId('w')).toBe('old-session')
  })
})

describe('credential checks before a start', () => {
  function identityWith(credential: Record<string, unknown>) {
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    const row = { id: 'c1', identity_id: 'i1', provider: 'anthropic', display_name: 'work-profile', created_at: 1, updated_at: 1, ...credential }
    const names = Object.keys(row)
    shell.query(`INSERT INTO provider_credentials (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`, Object.values(row))
    shell.query("UPDATE projects SET default_identity_id = 'i1' WHERE id = 'p'")
  }
  async function storesWithIdentities() {
    const stores = await activeProjectStores()
    const identities = (await import('./identities')).useIdentitiesStore()
    await identities.load()
    return { ...stores, identities }
  }

  it('a credential that is not usable ends the start with its message and starts no agent', async () => {
    identityWith({ auth_type: 'detected' })
    shell.answers.set('validate_credential', { ok: { status: 'error', message: 'Claude login not found', remediation: 'claude login', blocking: true } })
    const { workstreams } = await storesWithIdentities()
    const id = await workstreams.createAndSpawn('Fix the cart', 'claude')
    expect(calls('spawn_agent')).toEqual([])
    expect(row(id)).toMatchObject({ status: 'error', worktree_path: '/r/shop/.velquist/worktrees/brave-otter-2' })
    expect(workstreams.activeMessages.at(-1)).toMatchObject({ type: 'error', content: 'Claude login not found — claude login' })
  })

  it('an expired AWS session waits for its refresh, and the retry starts the agent with the same prompt', async () => {
    identityWith({ provider: 'bedrock', auth_type: 'aws_profile', remediation_cmd: 'aws sso login --profile work' })
    shell.query("UPDATE projects SET credential_map = '{\"claude\":\"c1\"}' WHERE id = 'p'")
    shell.answers.set('validate_credential', { ok: { status: 'expired', message: 'AWS session expired', remediation: null, blocking: true } })
    const { workstreams } = await storesWithIdentities()
    const id = await workstreams.createAndSpawn('Fix the cart', 'claude', ['/tmp/ve/a.png'])
    expect(row(id)).toMatchObject({ status: 'active' })
    expect(workstreams.activeMessages.at(-1)).toMatchObject({ type: 'status', content: 'AWS session expired — refresh required' })
    expect(workstreams.spawnBlockedCredential).toMatchObject({ workstreamId: id, credentialId: 'c1', profileName: 'work-profile', remediationCmd: 'aws sso login --profile work' })
    expect(calls('spawn_agent')).toEqual([])

    shell.answers.set('validate_credential', { ok: { status: 'valid', message: 'ok', remediation: null, blocking: false } })
    await workstreams.retryBlockedSpawn()
    expect(workstreams.spawnBlockedCredential).toBeNull()
    expect(calls('spawn_agent')).toEqual([
      expect.objectContaining({ workstreamId: id, prompt: 'Fix the cart', contextFiles: ['/tmp/ve/a.png'], continueSession: false }),
    ])
    expect(workstreams.spawning).toBe(false)
  })
})
