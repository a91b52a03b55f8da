import { describe, expect, it, vi } from 'vitest'
import { workstreamShop } from '../testing/workstreamShop'

const { shop, activeProjectStores, calls, insertWorkstream, order, row } = workstreamShop()

describe('starting a chat workstream', () => {
  it('in its own worktree stores the path and branch that create_worktree answered and starts the agent there', async () => {
    const s = await activeProjectStores()
    const id = await s.starter.createAndSpawn('Fix the cart', 'claude')
    expect(row(id)).toMatchObject({
      name: 'brave-otter',
      description: 'Fix the cart',
      status: 'active',
      isolation_mode: 'worktree',
      worktree_path: '/r/shop/.velquist/worktrees/brave-otter-2',
      branch_name: 'velquist/brave-otter-2',
      pty_session_id: s.sessions.headlessOf(id),
    })
    expect(calls('checkpoint_register_worktree')).toEqual([
      { workstreamId: id, worktreePath: '/r/shop/.velquist/worktrees/brave-otter-2' },
    ])
    expect(calls('spawn_agent')).toEqual([
      expect.objectContaining({
        workstreamId: id,
        worktreePath: '/r/shop/.velquist/worktrees/brave-otter-2',
        continueSession: false,
        env: {},
      }),
    ])
    expect(s.panels.activeWorkstream?.id).toBe(id)
    expect(s.spawn.spawning).toBe(false)
  })

  it('in isolation mode "main" makes no worktree and starts the agent in the project folder', async () => {
    const s = await activeProjectStores()
    s.panels.pendingIsolationMode = 'main'
    const id = await s.starter.createAndSpawn('Fix the cart', 'codex')
    expect(row(id)).toMatchObject({ isolation_mode: 'main', worktree_path: null })
    expect(calls('create_worktree')).toEqual([])
    expect(calls('checkpoint_register_worktree')).toEqual([])
    expect(calls('spawn_agent')[0]).toMatchObject({ worktreePath: '/r/shop', agentCli: 'codex' })
  })

  it('a failing start is written into the workstream as an error and still answers its id', async () => {
    shop.shell.answers.set('spawn_agent', { err: 'Failed to spawn claude: not found' })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = await activeProjectStores()
    const id = await s.starter.createAndSpawn('Fix the cart', 'claude')
    expect(row(id)).toMatchObject({ status: 'error' })
    expect(s.records.workstreams[0]?.status).toBe('error')
    expect(s.panels.activeMessages.at(-1)).toMatchObject({
      type: 'error',
      content: 'Failed to spawn claude: not found',
    })
  })

  it('gives the agent the staged files as kept in its own folder, and says when its model cannot be passed', async () => {
    shop.shell.answers.set('adopt_attachments', { ok: ['/att/new-ws/a1b2c3d4.png', '/r/shop/notes.md'] })
    const s = await activeProjectStores()
    const id = await s.starter.createAndSpawn(
      'Look',
      'opencode',
      ['/att/prompt-s/a1b2c3d4.png', '/r/shop/notes.md'],
      'o3',
    )
    expect(calls('adopt_attachments')).toEqual([
      { workstreamId: id, paths: ['/att/prompt-s/a1b2c3d4.png', '/r/shop/notes.md'] },
    ])
    expect(calls('spawn_agent')[0]).toMatchObject({
      contextFiles: ['/att/new-ws/a1b2c3d4.png', '/r/shop/notes.md'],
      model: 'o3',
    })
    expect(s.panels.activeMessages).toContainEqual(
      expect.objectContaining({
        type: 'status',
        content:
          'Model "o3" not passed: opencode takes a model as provider/model (for example openai/o3), so it runs with its own default model',
      }),
    )
  })

  it('without an active project rejects with "No active project"', async () => {
    const s = await activeProjectStores()
    s.projects.setActive(null)
    await expect(s.starter.createAndSpawn('x', 'claude')).rejects.toMatchObject({
      name: 'FailureError',
      message: 'No active project',
    })
  })
})

describe('a follow-up', () => {
  async function running() {
    insertWorkstream('otter', 'complete', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const s = await activeProjectStores()
    await s.workstreams.load()
    s.sessions.sessionByWorkstream = { w: 'old-session' }
    return s
  }

  it('stops the previous agent of the conversation before starting the next one', async () => {
    const s = await running()
    await s.starter.sendFollowUp('w', 'Now the tests')
    expect(order('kill_agent', 'spawn_agent')).toEqual(['kill_agent', 'spawn_agent'])
    expect(calls('kill_agent')).toEqual([{ sessionId: 'old-session' }])
    const [spawned] = calls('spawn_agent') as Array<{ sessionId: string; continueSession: boolean; prompt: string }>
    expect(spawned).toMatchObject({ continueSession: true, prompt: 'Now the tests' })
    expect(spawned!.sessionId).not.toBe('old-session')
    expect(s.sessions.headlessOf('w')).toBe(spawned!.sessionId)
    expect(row('w')).toMatchObject({ status: 'active', pty_session_id: spawned!.sessionId })
  })

  it('is refused with a message while the previous agent cannot be stopped', async () => {
    shop.shell.answers.set('kill_agent', { err: 'kill failed: permission denied' })
    const s = await running()
    await expect(s.starter.sendFollowUp('w', 'Now the tests')).rejects.toMatchObject({
      name: 'FailureError',
      message: 'The agent is still running: stop it before sending a follow-up (kill failed: permission denied)',
      cause: 'kill failed: permission denied',
    })
    expect(calls('spawn_agent')).toEqual([])
    expect(s.sessions.headlessOf('w')).toBe('old-session')
  })
})

describe('credential checks before a start', () => {
  function identityWith(credential: Record<string, unknown>) {
    shop.shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    const row = {
      id: 'c1',
      identity_id: 'i1',
      provider: 'anthropic',
      display_name: 'work-profile',
      created_at: 1,
      updated_at: 1,
      ...credential,
    }
    const names = Object.keys(row)
    shop.shell.query(
      `INSERT INTO provider_credentials (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`,
      Object.values(row),
    )
    shop.shell.query("UPDATE projects SET default_identity_id = 'i1' WHERE id = 'p'")
  }
  async function storesWithIdentities() {
    const stores = await activeProjectStores()
    const identities = (await import('../identities')).useIdentitiesStore()
    await identities.load()
    return { ...stores, identities }
  }

  it('a credential that is not usable ends the start with its message and starts no agent', async () => {
    identityWith({ auth_type: 'detected' })
    shop.shell.answers.set('validate_credential', {
      ok: { status: 'error', message: 'Claude login not found', remediation: 'claude login', blocking: true },
    })
    const s = await storesWithIdentities()
    const id = await s.starter.createAndSpawn('Fix the cart', 'claude')
    expect(calls('spawn_agent')).toEqual([])
    expect(row(id)).toMatchObject({ status: 'error', worktree_path: '/r/shop/.velquist/worktrees/brave-otter-2' })
    expect(s.panels.activeMessages.at(-1)).toMatchObject({
      type: 'error',
      content: 'Claude login not found — claude login',
    })
  })

  it('an expired AWS session waits for its refresh, and the retry starts the agent with the same prompt', async () => {
    identityWith({ provider: 'bedrock', auth_type: 'aws_profile', remediation_cmd: 'aws sso login --profile work' })
    shop.shell.query('UPDATE projects SET credential_map = \'{"claude":"c1"}\' WHERE id = \'p\'')
    shop.shell.answers.set('validate_credential', {
      ok: { status: 'expired', message: 'AWS session expired', remediation: null, blocking: true },
    })
    const s = await storesWithIdentities()
    const id = await s.starter.createAndSpawn('Fix the cart', 'claude', ['/tmp/ve/a.png'])
    expect(row(id)).toMatchObject({ status: 'active' })
    expect(s.panels.activeMessages.at(-1)).toMatchObject({
      type: 'status',
      content: 'AWS session expired — refresh required',
    })
    expect(s.spawn.spawnBlockedCredential).toMatchObject({
      workstreamId: id,
      credentialId: 'c1',
      profileName: 'work-profile',
      remediationCmd: 'aws sso login --profile work',
    })
    expect(calls('spawn_agent')).toEqual([])

    shop.shell.answers.set('validate_credential', {
      ok: { status: 'valid', message: 'ok', remediation: null, blocking: false },
    })
    await s.starter.retryBlockedSpawn()
    expect(s.spawn.spawnBlockedCredential).toBeNull()
    expect(calls('spawn_agent')).toEqual([
      expect.objectContaining({
        workstreamId: id,
        prompt: 'Fix the cart',
        contextFiles: ['/tmp/ve/a.png'],
        continueSession: false,
      }),
    ])
    expect(s.spawn.spawning).toBe(false)
  })
})
