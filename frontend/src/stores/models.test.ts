import { describe, expect, it } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { STALE_AFTER_MS } from './models'
import { freshPinia } from './testing/storeHarness'
import { withSecrets, type Secrets } from './testing/vaultShell'

let shell: SqliteShell
let secrets: Secrets
sqliteShellPerTest((installed) => {
  shell = installed
  secrets = withSecrets(installed)
})

async function store() {
  await freshPinia()
  const models = (await import('./models')).useModelsStore()
  await models.load()
  return models
}

const entry = (provider: string, model_id: string, display_name = model_id) => ({ provider, model_id, display_name })
const cached = () =>
  shell.query<{ id: string; display_name: string }>('SELECT id, display_name FROM provider_models ORDER BY id')
const fetches = () => shell.invoke.mock.calls.filter(([n]) => n === 'fetch_provider_models').map(([, a]) => a)
const iso = (ms: number) => new Date(ms).toISOString()

function cacheRow(provider: string, modelId: string, fetchedAt: string) {
  shell.query(
    'INSERT INTO provider_models (id, provider, model_id, display_name, last_fetched_at) VALUES ($1, $2, $3, $3, $4)',
    [`${provider}:${modelId}`, provider, modelId, fetchedAt],
  )
}

function credential(id: string, provider: string, authType: string, vaultRef = '') {
  shell.query("INSERT OR IGNORE INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")
  shell.query(
    "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, created_at, updated_at) VALUES ($1, 'i1', $2, $3, $4, $1, 1, 1)",
    [id, provider, authType, vaultRef],
  )
}

describe('refreshing a provider', () => {
  it('replaces its list: renewed models keep their ids, retired ones go, other providers stay', async () => {
    cacheRow('openai', 'gpt-4o', iso(0))
    cacheRow('openai', 'gpt-3.5-turbo', iso(0))
    cacheRow('anthropic', 'claude-opus-4-6', iso(0))
    shell.answers.set('fetch_provider_models', {
      ok: { models: [entry('openai', 'gpt-4o', 'GPT-4o'), entry('openai', 'o3')], error: null },
    })
    const models = await store()
    await models.refreshProvider('openai', { apiKey: 'good' })
    expect(cached()).toEqual([
      { id: 'anthropic:claude-opus-4-6', display_name: 'claude-opus-4-6' },
      { id: 'openai:gpt-4o', display_name: 'GPT-4o' },
      { id: 'openai:o3', display_name: 'o3' },
    ])
    expect(models.isStale('openai')).toBe(false)
    const replaced = shell.statements.filter((s) => s.query.includes('DELETE FROM provider_models'))
    expect(replaced).toHaveLength(1)
    expect(replaced[0]!.query).toMatch(/^BEGIN IMMEDIATE;[\s\S]*COMMIT;$/)
  })

  it.each([
    [
      'an error without models writes nothing and keeps the error',
      { models: [], error: 'Unknown provider: google' },
      ['openai:gpt-4o', 'openai:old'],
      'Unknown provider: google',
    ],
    [
      'a partial answer adds what it has and deletes nothing',
      { models: [entry('openai', 'o3')], error: 'page 2 failed' },
      ['openai:gpt-4o', 'openai:o3', 'openai:old'],
      null,
    ],
  ])('%s', async (_, answer, ids, lastError) => {
    cacheRow('openai', 'gpt-4o', iso(0))
    cacheRow('openai', 'old', iso(0))
    shell.answers.set('fetch_provider_models', { ok: answer })
    const models = await store()
    await models.refreshProvider('openai', { apiKey: 'good' })
    expect(cached().map((r) => r.id)).toEqual(ids)
    expect(models.lastError).toBe(lastError)
  })
})

describe('staleness', () => {
  const DAY = STALE_AFTER_MS
  it.each([
    ['an empty cache', [], true],
    [
      'every provider refreshed within a day',
      [
        ['openai', DAY - 60_000],
        ['anthropic', 1000],
      ],
      false,
    ],
    [
      'a provider whose newest row is over a day old',
      [
        ['openai', 1000],
        ['anthropic', DAY + 60_000],
        ['anthropic', DAY * 3],
      ],
      true,
    ],
    [
      'a provider with one retired row beside fresh ones',
      [
        ['openai', 1000],
        ['openai', DAY * 3],
      ],
      false,
    ],
  ] as const)('%s: stale %s', async (_, rows, stale) => {
    rows.forEach(([provider, age], i) => cacheRow(provider, `m${i}`, iso(Date.now() - age)))
    const models = await store()
    expect(models.isStale()).toBe(stale)
  })
})

describe('refreshAll', () => {
  it('gives a provider its turn until a refresh actually ran for it, then skips it', async () => {
    credential('a-detected', 'anthropic', 'detected')
    credential('a-gone', 'anthropic', 'api_key', 'cred-gone')
    credential('a-key', 'anthropic', 'api_key', 'cred-a')
    credential('a-key2', 'anthropic', 'api_key', 'cred-a2')
    credential('b', 'bedrock', 'aws_profile')
    secrets.vault.set('cred-a', 'good-a').set('cred-a2', 'good-b')
    shell.answers.set('fetch_provider_models', { ok: { models: [], error: null } })
    const models = await store()
    await models.refreshAll('i1')
    expect(fetches()).toEqual(
      expect.arrayContaining([
        { provider: 'anthropic', apiKey: 'good-a', awsProfile: null, awsRegion: null },
        { provider: 'bedrock', apiKey: null, awsProfile: 'default', awsRegion: 'us-east-1' },
      ]),
    )
    expect(fetches()).toHaveLength(2)
  })

  it('a retired model no longer keeps the cache stale: one refresh ends the repeats', async () => {
    credential('k', 'openai', 'api_key', 'cred-k')
    secrets.vault.set('cred-k', 'good')
    cacheRow('openai', 'retired', iso(0))
    shell.answers.set('fetch_provider_models', { ok: { models: [entry('openai', 'gpt-4o')], error: null } })
    const models = await store()
    await models.refreshIfStale()
    await models.refreshIfStale()
    expect(fetches()).toHaveLength(1)
    expect(cached().map((r) => r.id)).toEqual(['openai:gpt-4o'])
  })
})

describe('model choices per agent CLI', () => {
  it('offers opencode its models as provider/model, cached or built in; other CLIs take the bare id', async () => {
    let models = await store()
    expect(models.modelsForCli('opencode').map((c) => c.id)).toContain('anthropic/claude-sonnet-4-6')
    expect(models.modelsForCli('opencode').map((c) => c.id)).toContain('openai/o3')
    cacheRow('anthropic', 'claude-sonnet-4-6', iso(Date.now()))
    cacheRow('openai', 'gpt-4.1', iso(Date.now()))
    models = await store()
    expect(models.modelsForCli('opencode')).toEqual([
      { id: 'anthropic/claude-sonnet-4-6', label: 'claude-sonnet-4-6' },
      { id: 'openai/gpt-4.1', label: 'gpt-4.1' },
    ])
    expect(models.modelsForCli('codex').map((c) => c.id)).toEqual(['gpt-4.1'])
  })

  it('tells when a chosen model cannot be passed to the CLI', async () => {
    const { modelNotPassedNotice } = await import('./modelTables')
    expect(modelNotPassedNotice('opencode', 'o3')).toBe(
      'Model "o3" not passed: opencode takes a model as provider/model (for example openai/o3), so it runs with its own default model',
    )
    for (const [cli, model] of [
      ['opencode', 'openai/o3'],
      ['opencode', null],
      ['codex', 'o3'],
    ] as const)
      expect(modelNotPassedNotice(cli, model)).toBeNull()
  })
})
