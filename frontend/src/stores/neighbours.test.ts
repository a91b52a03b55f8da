import { describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { statusFromEvent } from './sessionEventRouting'
import { defaultModelsForCli, modelLabel } from './modelTables'
import { cacheIsStale, STALE_AFTER_MS, type CachedModel } from './models'
import { freshPinia } from './testing/storeHarness'
import { slugOfWorktree, terminalWorkstreamName } from './workstreams/workstreamRecords'

describe('pure rules', () => {
  it.each([
    ['gpt-4o', 'GPT-4o'],
    ['anthropic.claude-3-5-sonnet-20241022-v2:0', 'claude-3-5-sonnet-20241022 (Bedrock)'],
    ['anthropic.claude-x', 'claude-x (Bedrock)'],
    ['anthropic.claude-v1x-v3', 'claude-v1x (Bedrock)'],
    ['mistral-large', 'mistral-large'],
  ])('modelLabel(%s) is %s', (id, label) => {
    expect(modelLabel(id)).toBe(label)
  })

  it('opencode offers the anthropic then the openai defaults, as provider/model; an unknown CLI none', () => {
    expect(defaultModelsForCli.opencode?.map((m) => m.id)).toEqual([
      'anthropic/claude-opus-4-6',
      'anthropic/claude-sonnet-4-6',
      'anthropic/claude-haiku-4-5-20251001',
      'openai/o4-mini',
      'openai/o3',
      'openai/gpt-4.1',
    ])
    expect(defaultModelsForCli.gemini).toBeUndefined()
  })

  const at = (ms: number): CachedModel => ({
    id: 'x',
    provider: 'openai',
    modelId: 'x',
    displayName: 'x',
    lastFetchedAt: new Date(ms).toISOString(),
  })
  it.each([
    ['an empty cache', [], true],
    ['exactly 24 hours old', [at(0)], false],
    ['24 hours and 1 ms old', [at(-1)], true],
    ['a fresh one beside a retired old one (the newest counts)', [at(STALE_AFTER_MS - 10), at(-1)], false],
  ])('%s is stale: %s', (_, entries, stale) => {
    expect(cacheIsStale(entries, STALE_AFTER_MS)).toBe(stale)
  })

  it.each([
    ['started', 'running'],
    ['exited: 0', 'complete'],
    ['exited:0', 'complete'],
    ['exited: 1', 'error'],
    ['result: done', null],
  ])('status %s moves the session to %s', (content, status) => {
    expect(statusFromEvent({ eventType: 'status', content })).toBe(status)
  })

  it('names worktrees and terminal workstreams', () => {
    expect(slugOfWorktree('C:\\work\\shop\\.velquist\\worktrees\\brave-otter')).toBe('brave-otter')
    expect(slugOfWorktree('/r/.velquist/worktrees/terminal-2026-01-02-030405/')).toBe('terminal-2026-01-02-030405')
    expect(terminalWorkstreamName(Date.UTC(2026, 0, 2, 3, 4, 5))).toBe('terminal-2026-01-02-030405')
  })
})

describe('stores on a real database', () => {
  let shell: SqliteShell
  sqliteShellPerTest((installed) => (shell = installed))

  async function stores() {
    await freshPinia()
    const [identities, models, workstreams, records, activity, projects] = await Promise.all([
      import('./identities'),
      import('./models'),
      import('./workstreams/workstreams'),
      import('./workstreams/workstreamRecords'),
      import('./workstreams/workstreamActivity'),
      import('./projects'),
    ])
    return {
      identities: identities.useIdentitiesStore(),
      models: models.useModelsStore(),
      workstreams: workstreams.useWorkstreamStore(),
      records: records.useWorkstreamRecordsStore(),
      activity: activity.useWorkstreamActivityStore(),
      projects: projects.useProjectsStore(),
    }
  }

  function credential(
    id: string,
    provider: string,
    authType: string,
    models: string[],
    extra: Record<string, unknown> = {},
  ) {
    const row = {
      ...{ id, identity_id: 'i1', provider, auth_type: authType, display_name: id },
      ...{ available_models: JSON.stringify(models), created_at: 1, updated_at: 1, ...extra },
    }
    const names = Object.keys(row)
    shell.query(
      `INSERT INTO provider_credentials (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`,
      Object.values(row),
    )
  }

  it('modelsForCli merges the serving credentials without repeats, narrows to one, and falls back to the defaults', async () => {
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    credential('a-key', 'anthropic', 'api_key', ['claude-opus-4-6', 'claude-sonnet-4-6'])
    credential('b-aws', 'bedrock', 'aws_profile', ['claude-sonnet-4-6', 'anthropic.claude-x-v1'])
    credential('o-key', 'openai', 'api_key', [])
    const { identities } = await stores()
    await identities.load()
    expect(identities.modelsForCli('claude', 'i1').map((m) => m.id)).toEqual([
      'claude-opus-4-6',
      'claude-sonnet-4-6',
      'anthropic.claude-x-v1',
    ])
    expect(identities.modelsForCli('claude', 'i1', 'b-aws')).toEqual([
      { id: 'claude-sonnet-4-6', label: 'Sonnet 4.6' },
      { id: 'anthropic.claude-x-v1', label: 'claude-x (Bedrock)' },
    ])
    expect(identities.modelsForCli('codex', 'i1')).toEqual(defaultModelsForCli.codex)
    // Without an identity named, the active one serves (the only identity is active); with none active, the defaults.
    expect(identities.modelsForCli('claude').map((m) => m.id)).toEqual([
      'claude-opus-4-6',
      'claude-sonnet-4-6',
      'anthropic.claude-x-v1',
    ])
    await identities.setActiveIdentity(null)
    expect(identities.modelsForCli('claude')).toEqual(defaultModelsForCli.claude)
  })

  it("modelsForCli labels a credential's models with the service's display name where the cache has one", async () => {
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    credential('a-key', 'anthropic', 'api_key', ['claude-sonnet-4-5', 'claude-opus-4-6'])
    shell.query(
      "INSERT INTO provider_models (id, provider, model_id, display_name, last_fetched_at) VALUES ('anthropic:claude-sonnet-4-5', 'anthropic', 'claude-sonnet-4-5', 'Claude Sonnet 4.5', '2026-01-01T00:00:00Z'), ('anthropic:claude-opus-4-6', 'anthropic', 'claude-opus-4-6', '', '2026-01-01T00:00:00Z')",
    )
    const { identities, models } = await stores()
    await Promise.all([identities.load(), models.load()])
    expect(identities.modelsForCli('claude', 'i1')).toEqual([
      { id: 'claude-sonnet-4-5', label: 'Claude Sonnet 4.5' },
      { id: 'claude-opus-4-6', label: 'Opus 4.6' },
    ])
  })

  it('refreshIfStale refreshes an empty cache once per provider, then leaves a fresh one alone', async () => {
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    credential('b1', 'bedrock', 'aws_profile', [])
    credential('b2', 'bedrock', 'aws_profile', [], { aws_profile_name: 'other' })
    shell.answers.set('fetch_provider_models', {
      ok: {
        models: [{ provider: 'bedrock', model_id: 'anthropic.claude-x-v1', display_name: 'Claude X' }],
        error: null,
      },
    })
    const { models } = await stores()
    await models.load()
    await models.refreshIfStale('i1')
    const asked = shell.invoke.mock.calls.filter(([n]) => n === 'fetch_provider_models').map(([, a]) => a)
    expect(asked).toEqual([{ provider: 'bedrock', apiKey: null, awsProfile: 'default', awsRegion: 'us-east-1' }])
    expect(models.cache.map((e) => e.id)).toEqual(['bedrock:anthropic.claude-x-v1'])
    expect(models.modelsForCli('claude')).toEqual([{ id: 'anthropic.claude-x-v1', label: 'Claude X' }])

    await models.refreshIfStale('i1')
    expect(shell.invoke.mock.calls.filter(([n]) => n === 'fetch_provider_models')).toHaveLength(1)
  })

  it('removeCredential keeps the row when its secret cannot be removed', async () => {
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
    credential('k1', 'anthropic', 'api_key', [], { vault_ref: 'cred-k1' })
    shell.answers.set('plugin:vault|remove_store_record', { err: 'failed to save vault snapshot: disk full' })
    const { identities } = await stores()
    await expect(identities.removeCredential('k1')).rejects.toBe('failed to save vault snapshot: disk full')
    expect(shell.query('SELECT id FROM provider_credentials')).toEqual([{ id: 'k1' }])

    shell.answers.delete('plugin:vault|remove_store_record')
    await identities.removeCredential('k1')
    expect(shell.query('SELECT id FROM provider_credentials')).toEqual([])
  })

  it('load pauses active workstreams without a live terminal, keeps those with one, and says which ended in a crash', async () => {
    shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/p', 1, 1)")
    for (const [id, pty, heartbeat] of [
      ['crashed', 'gone', 5],
      ['clean', null, null],
      ['live', 'pty-1', 5],
    ] as const) {
      shell.query(
        'INSERT INTO workstreams (id, project_id, name, status, pty_session_id, last_heartbeat_at, created_at, updated_at) ' +
          "VALUES ($1, 'p', $1, 'active', $2, $3, 1, 1)",
        [id, pty, heartbeat],
      )
    }
    shell.answers.set('pty_list_sessions', { ok: ['pty-1'] })
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    const { workstreams, records } = await stores()
    localStorage.setItem('velquist:debug', '1')
    try {
      await workstreams.load()
    } finally {
      localStorage.removeItem('velquist:debug')
    }

    expect(Object.fromEntries(records.workstreams.map((w) => [w.id, w.status]))).toEqual({
      crashed: 'paused',
      clean: 'paused',
      live: 'active',
    })
    expect(shell.query('SELECT id, status, pty_session_id, last_heartbeat_at FROM workstreams ORDER BY id')).toEqual([
      { id: 'clean', status: 'paused', pty_session_id: null, last_heartbeat_at: null },
      { id: 'crashed', status: 'paused', pty_session_id: null, last_heartbeat_at: null },
      { id: 'live', status: 'active', pty_session_id: 'pty-1', last_heartbeat_at: 5 },
    ])
    const lines = debug.mock.calls.map((c) => String(c[0]))
    expect(lines).toContain(
      '[load] reconciling orphaned active workstream: crashed (crashed) (crash detected — stale heartbeat)',
    )
    expect(lines).toContain('[load] reconciling orphaned active workstream: clean (clean) (clean shutdown)')
    expect(shell.invoke).toHaveBeenCalledWith('checkpoint_start', {})
  })

  it('the activity log keeps the newest 50 entries, newest first, and names a missing project "Unknown"', async () => {
    shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/p', 1, 1)")
    shell.query(
      "INSERT INTO workstreams (id, project_id, name, status, created_at, updated_at) VALUES ('w', 'p', 'w', 'paused', 1, 1)",
    )
    const { workstreams, activity, projects } = await stores()
    await workstreams.load()
    for (let i = 1; i <= 51; i++) activity.pushActivity('w', `action ${i}`)
    activity.pushActivity('no-such-workstream', 'ignored')
    expect(activity.activityLog).toHaveLength(50)
    expect(activity.activityLog[0]).toMatchObject({
      action: 'action 51',
      projectName: 'Unknown',
      workstreamId: 'w',
      projectId: 'p',
    })
    expect(activity.activityLog.at(-1)?.action).toBe('action 2')

    await projects.load()
    activity.pushActivity('w', 'named', 'details', true)
    expect(activity.activityLog[0]).toMatchObject({ projectName: 'shop', details: 'details', resolvable: true })
  })
})
