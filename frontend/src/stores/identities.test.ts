import { describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { fallbackModels } from './modelTables'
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
  const identities = (await import('./identities')).useIdentitiesStore()
  await identities.load()
  return identities
}

const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)
const credentials = () =>
  shell.query<Record<string, unknown>>('SELECT * FROM provider_credentials ORDER BY display_name')

function insertCredential(row: Record<string, unknown>) {
  const all = {
    identity_id: 'i1',
    provider: 'anthropic',
    display_name: String(row.id),
    created_at: 1,
    updated_at: 1,
    ...row,
  }
  const names = Object.keys(all)
  shell.query(
    `INSERT INTO provider_credentials (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`,
    Object.values(all),
  )
}
const identityI1 = () =>
  shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)")

describe('identities', () => {
  it('creates identities in name order, each with its credentials or none', async () => {
    const identities = await store()
    const zed = await identities.createIdentity('Zed', '#112233')
    const acme = await identities.createIdentity('acme', '#445566')
    insertCredential({ id: 'k', identity_id: acme, auth_type: 'api_key', vault_ref: 'cred-k', available_models: '' })
    await identities.load()
    expect(identities.identities.map((i) => [i.name, i.color, i.credentials.map((c) => c.id)])).toEqual([
      ['Zed', '#112233', []],
      ['acme', '#445566', ['k']],
    ])
    expect(identities.identities[1]!.credentials[0]!.availableModels).toEqual([])
    expect(zed).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })

  it('deleting an identity removes its secrets only after the rows went, and clears it as the active one', async () => {
    identityI1()
    insertCredential({ id: 'o', auth_type: 'codex_oauth', vault_ref: 'cred-o', refresh_vault_ref: 'cred-refresh-o' })
    insertCredential({ id: 'd', auth_type: 'detected', vault_ref: '' })
    secrets.vault.set('cred-o', 'access').set('cred-refresh-o', 'refresh').set('cred-other', 'x')
    const identities = await store()
    identities.activeIdentityId = 'i1'
    await identities.deleteIdentity('i1')
    expect(credentials()).toEqual([])
    expect([...secrets.vault.keys()]).toEqual(['cred-other'])
    expect(identities.activeIdentityId).toBeNull()
    expect(identities.identities).toEqual([])
  })

  it('an identity still used by a project is not deleted and keeps its credentials and secrets', async () => {
    identityI1()
    insertCredential({ id: 'k', auth_type: 'api_key', vault_ref: 'cred-k' })
    secrets.vault.set('cred-k', 'sk-good')
    shell.query(
      "INSERT INTO projects (id, name, path, default_identity_id, created_at, updated_at) VALUES ('p', 'shop', '/r', 'i1', 1, 1)",
    )
    const identities = await store()
    await expect(identities.deleteIdentity('i1')).rejects.toMatch(/FOREIGN KEY/)
    expect(credentials().map((r) => r.id)).toEqual(['k'])
    expect(secrets.vault.get('cred-k')).toBe('sk-good')
  })
})

describe('the active identity', () => {
  const saved = () => secrets.files.get('credentials.json')?.get('activeIdentityId')

  it('is the only identity when there is one, the saved choice after a restart, and none once its identity is gone', async () => {
    let identities = await store()
    expect(identities.activeIdentityId).toBeNull()
    const work = await identities.createIdentity('Work')
    expect([identities.activeIdentity?.name, saved()]).toEqual(['Work', work])
    const home = await identities.createIdentity('Home')
    await identities.createIdentity('Side')
    expect(identities.activeIdentityId).toBe(work)

    await identities.setActiveIdentity(home)
    await identities.setActiveIdentity('no-such-identity')
    expect(identities.activeIdentityId).toBe(home)
    identities = await store()
    expect(identities.activeIdentity?.name).toBe('Home')

    await identities.deleteIdentity(home)
    expect([identities.activeIdentityId, saved()]).toEqual([null, null])
    await identities.deleteIdentity(work)
    expect(identities.activeIdentity?.name).toBe('Side')
  })

  it('drops a saved choice whose identity no longer exists', async () => {
    identityI1()
    shell.query("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i2', 'Home', 1, 1)")
    secrets.files.set('credentials.json', new Map([['activeIdentityId', 'gone']]))
    const identities = await store()
    expect([identities.activeIdentityId, saved()]).toEqual([null, null])
  })
})

describe('adding an API key', () => {
  const ok = (models: string[]) => ({ ok: { valid: true, models, error: null } })
  const no = (error: string) => ({ ok: { valid: false, models: [], error } })

  it.each([
    ['401 Unauthorized', 'API returned status 401 Unauthorized'],
    ['403 Forbidden', 'API returned status 403 Forbidden'],
    ['an unknown provider', 'Unknown provider: mistral'],
  ])('a key refused with %s stores neither a row nor a secret', async (_, error) => {
    identityI1()
    shell.answers.set('validate_api_key', no(error))
    const identities = await store()
    const added = await identities.addApiKeyCredential('i1', 'anthropic', 'Anthropic Key', 'sk-bad')
    expect(added).toEqual({ id: null, validation: { valid: false, models: [], error }, unverified: false })
    expect(credentials()).toEqual([])
    expect(secrets.vault.size).toBe(0)
  })

  it('an accepted key is stored with its models and its secret under cred-<id>', async () => {
    identityI1()
    shell.answers.set('validate_api_key', ok(['claude-opus-4-6']))
    const identities = await store()
    const { id, unverified } = await identities.addApiKeyCredential('i1', 'anthropic', 'Anthropic Key', 'good-1')
    expect(unverified).toBe(false)
    expect(credentials()).toEqual([
      expect.objectContaining({
        id,
        auth_type: 'api_key',
        vault_ref: `cred-${id}`,
        available_models: '["claude-opus-4-6"]',
      }),
    ])
    expect(secrets.vault.get(`cred-${id}`)).toBe('good-1')
    expect(identities.identities[0]!.credentials[0]!.unverified).toBeUndefined()
  })

  it('a key that could not be checked is stored marked unverified; retrying it updates that row', async () => {
    identityI1()
    shell.answers.set('validate_api_key', no('Request failed: Could not connect to server'))
    const identities = await store()
    const first = await identities.addApiKeyCredential('i1', 'openai', 'OpenAI Key', 'good-2')
    expect(first.unverified).toBe(true)
    expect(identities.identities[0]!.credentials[0]).toMatchObject({ id: first.id, unverified: true })

    // A second unreachable attempt adds nothing; the mark survives a fresh store.
    await identities.addApiKeyCredential('i1', 'openai', 'OpenAI Key', 'good-2')
    expect(credentials()).toHaveLength(1)
    expect((await store()).identities[0]!.credentials[0]!.unverified).toBe(true)

    shell.answers.set('validate_api_key', ok(['gpt-4.1']))
    const again = await identities.addApiKeyCredential('i1', 'openai', 'Work key', 'good-2')
    expect(again).toMatchObject({ id: first.id, unverified: false })
    expect(credentials()).toEqual([
      expect.objectContaining({ id: first.id, display_name: 'Work key', available_models: '["gpt-4.1"]' }),
    ])
    expect(identities.identities[0]!.credentials[0]!.unverified).toBeUndefined()
    expect(secrets.vault.size).toBe(1)
  })

  it('an unverified key later refused is removed with its secret', async () => {
    identityI1()
    shell.answers.set('validate_api_key', no('API returned status 503 Service Unavailable'))
    const identities = await store()
    const { id } = await identities.addApiKeyCredential('i1', 'openai', 'OpenAI Key', 'sk-x')
    expect(credentials()).toHaveLength(1)
    shell.answers.set('validate_api_key', no('API returned status 401 Unauthorized'))
    expect((await identities.addApiKeyCredential('i1', 'openai', 'OpenAI Key', 'sk-x')).id).toBeNull()
    expect(credentials()).toEqual([])
    expect(secrets.vault.has(`cred-${id}`)).toBe(false)
  })

  it('a failing check command stores nothing and reaches the caller', async () => {
    identityI1()
    shell.answers.set('validate_api_key', { err: 'boom' })
    const identities = await store()
    await expect(identities.addApiKeyCredential('i1', 'openai', 'k', 'sk')).rejects.toBe('boom')
    expect(credentials()).toEqual([])
  })
})

describe('linking detected logins', () => {
  it('names and files each kind of login; OpenCode goes under a provider opencode runs with', async () => {
    identityI1()
    shell.answers.set('list_bedrock_models', { err: 'Failed to run AWS CLI: No such file or directory' })
    const identities = await store()
    await identities.linkDetectedCredentials('i1', [
      { type: 'claude', email: '', orgName: 'Acme' },
      { type: 'codex', email: 'me@x.io', configDir: '/home/me/.codex-work' },
      { type: 'opencode', email: null },
      { type: 'aws', profileName: 'dev', region: 'eu-west-1' },
      { type: 'mystery' },
    ])
    expect(
      credentials().map((r) => [r.display_name, r.provider, r.auth_type, r.vault_ref, r.org_id, r.config_dir]),
    ).toEqual([
      ['Bedrock (dev)', 'bedrock', 'aws_profile', '', null, null],
      ['Claude Code (Acme)', 'anthropic', 'detected', '', '', null],
      ['Codex CLI (me@x.io)', 'openai', 'detected', '', 'me@x.io', '/home/me/.codex-work'],
      ['OpenCode (detected)', 'openai', 'detected', '', '', null],
    ])
    const bedrock = identities.identities[0]!.credentials.find((c) => c.provider === 'bedrock')!
    expect(bedrock).toMatchObject({ awsProfileName: 'dev', awsRegion: 'eu-west-1' })
    expect(bedrock.availableModels).toEqual(fallbackModels.bedrock!.map((m) => m.id))

    // An identity holding only the OpenCode login can start opencode with it.
    const solo = await identities.createIdentity('Solo')
    await identities.linkDetectedCredentials(solo, [{ type: 'opencode', email: 'o@x.io' }])
    shell.answers.set('validate_credential', {
      ok: { status: 'valid', message: 'ok', remediation: null, blocking: false },
    })
    expect(await identities.checkSpawnReadiness(solo, 'opencode')).toMatchObject({ ready: true, message: 'Ready' })
    const checked = calls('validate_credential')[0] as { credentialId: string }
    expect(credentials().find((r) => r.id === checked.credentialId)?.display_name).toBe('OpenCode (o@x.io)')
  })
})

describe('secrets reaching an agent', () => {
  it('resolveEnvForCli puts secrets in place of vault references and warns about a missing one', async () => {
    identityI1()
    secrets.vault.set('cred-a', 'sk-live')
    shell.answers.set('resolve_identity_env', {
      ok: {
        env: { ANTHROPIC_API_KEY: '__vault__:cred-a', OPENAI_API_KEY: '__vault__:cred-gone', AWS_REGION: 'eu-west-1' },
        warnings: ['w'],
      },
    })
    const identities = await store()
    expect(await identities.resolveEnvForCli('i1', 'claude')).toEqual({
      env: { ANTHROPIC_API_KEY: 'sk-live', AWS_REGION: 'eu-west-1' },
      warnings: ['w', 'Secret for credential gone is missing from the vault'],
    })
  })

  it('checkSpawnReadiness blocks a key credential whose secret is gone, with the way to repair it', async () => {
    identityI1()
    insertCredential({ id: 'k', auth_type: 'api_key', vault_ref: 'cred-k', display_name: 'Anthropic Key' })
    const identities = await store()
    const ready = await identities.checkSpawnReadiness('i1', 'claude')
    expect(ready).toMatchObject({
      ready: false,
      identityConfigured: true,
      credentialConfigured: true,
      credentialValid: false,
    })
    expect(ready.message).toBe(
      'Secret for credential k is missing from the vault — re-enter the key of "Anthropic Key" in Settings → Identities',
    )
    expect(calls('validate_credential')).toEqual([])

    secrets.vault.set('cred-k', 'sk-live')
    shell.answers.set('validate_credential', { err: 'Credential not found: k' })
    expect((await identities.checkSpawnReadiness('i1', 'claude')).message).toBe('Ready (validation skipped)')
  })

  it('checkSpawnReadiness waits for a running load before looking the identity up', async () => {
    const identities = await store()
    identityI1()
    insertCredential({ id: 'd', auth_type: 'detected', vault_ref: '' })
    shell.answers.set('validate_credential', {
      ok: {
        status: 'expired',
        message: 'Claude Code OAuth account not found in config',
        remediation: "Run 'claude' to re-authenticate",
        blocking: false,
      },
    })
    const loading = identities.load()
    const ready = await identities.checkSpawnReadiness('i1', 'claude')
    await loading
    expect(ready).toMatchObject({ ready: true, message: 'Ready' })
    expect(await identities.checkSpawnReadiness('i1', 'cursor')).toMatchObject({
      ready: false,
      message: 'No cursor credential — add one to your identity',
    })
  })
})

describe('OpenAI sign-in credentials', () => {
  it('keeps both tokens; a renewal stores the rotated refresh token before the access token', async () => {
    identityI1()
    const identities = await store()
    const id = await identities.addOAuthCredential('i1', 'openai', 'OpenAI (me@x.io)', 'at-1', 'rt-1', 'me@x.io', 1000)
    expect(credentials()[0]).toMatchObject({
      vault_ref: `cred-${id}`,
      refresh_vault_ref: `cred-refresh-${id}`,
      token_expires_at: 1000,
    })
    expect(secrets.vault.get(`cred-refresh-${id}`)).toBe('rt-1')

    shell.answers.set('refresh_openai_token', {
      ok: { success: true, accessToken: 'at-2', refreshToken: 'rt-2', expiresAt: 99_000, error: null },
    })
    expect(await identities.validateForSpawn('i1', 'codex')).toMatchObject({
      status: 'valid',
      message: 'OpenAI token refreshed',
    })
    expect(calls('refresh_openai_token')).toEqual([{ refreshToken: 'rt-1' }])
    const saved = calls('plugin:vault|save_store_record')
      .map((a) => (a as { key: string }).key)
      .slice(-2)
    expect(saved).toEqual([`cred-refresh-${id}`, `cred-${id}`])
    expect([secrets.vault.get(`cred-refresh-${id}`), secrets.vault.get(`cred-${id}`)]).toEqual(['rt-2', 'at-2'])
    expect(credentials()[0]!.token_expires_at).toBe(99_000)

    // Without rotation the refresh token stays as it was.
    shell.answers.set('refresh_openai_token', {
      ok: { success: true, accessToken: 'at-3', refreshToken: null, expiresAt: null, error: null },
    })
    await identities.validateForSpawn('i1', 'codex')
    expect([secrets.vault.get(`cred-refresh-${id}`), secrets.vault.get(`cred-${id}`)]).toEqual(['rt-2', 'at-3'])
  })

  it('a failed renewal falls back to checking the stored token', async () => {
    identityI1()
    insertCredential({ id: 'o', provider: 'openai', auth_type: 'codex_oauth', vault_ref: 'cred-o' })
    secrets.vault.set('cred-refresh-o', 'rt')
    shell.answers.set('refresh_openai_token', { err: 'network down' })
    const expired = {
      status: 'expired',
      message: 'OpenAI OAuth token has no expiry set',
      remediation: 'Re-authenticate with OpenAI',
      blocking: true,
    }
    shell.answers.set('validate_credential', { ok: expired })
    const identities = await store()
    expect(await identities.validateForSpawn('i1', 'codex')).toEqual(expired)
    expect(await identities.validateForSpawn('nobody', 'codex')).toMatchObject({
      message: 'Identity not found — using system defaults',
    })
  })
})

describe('AWS credentials', () => {
  it('records each check, refreshes the models of a live session, and keeps the last result when a check fails', async () => {
    identityI1()
    insertCredential({
      id: 'b',
      provider: 'bedrock',
      auth_type: 'aws_profile',
      vault_ref: '',
      aws_profile_name: 'dev',
      aws_region: 'eu-west-1',
    })
    insertCredential({ id: 'k', auth_type: 'api_key', vault_ref: 'cred-k' })
    const live = { status: 'valid', message: "AWS profile 'dev' session active", remediation: null, blocking: false }
    shell.answers.set('validate_credential', { ok: live })
    shell.answers.set('list_bedrock_models', { ok: ['anthropic.claude-x-v1'] })
    const identities = await store()
    await identities.validateAllAwsCredentials()
    expect(calls('validate_credential')).toEqual([{ credentialId: 'b' }])
    expect(identities.validationStatus).toEqual({ b: 'valid' })
    await vi.waitFor(() =>
      expect(credentials().find((r) => r.id === 'b')!.available_models).toBe('["anthropic.claude-x-v1"]'),
    )
    expect(calls('list_bedrock_models')).toEqual([{ profileName: 'dev', region: 'eu-west-1' }])

    shell.answers.set('validate_credential', { err: 'Database not initialized' })
    expect(await identities.validateAwsCredential('b')).toBeNull()
    expect(identities.validationStatus.b).toBe('error')
    expect(identities.validationResults.b).toEqual(live)
    identities.clearValidationStatus('b')
    expect([identities.validationStatus, identities.validationResults]).toEqual([{}, {}])
  })
})

describe('keyErrorText', () => {
  it.each([
    ['API returned status 401 Unauthorized', 'The key was refused (401)'],
    ['API returned status 403 Forbidden', 'The key was refused (403)'],
    ['API returned status 503 Service Unavailable', 'The provider answered 503 Service Unavailable'],
    ['Request failed: connection refused', 'Request failed: connection refused'],
  ])('%s reads "%s"', async (error, shown) => {
    const { keyErrorText } = await import('./identities')
    expect(keyErrorText(error)).toBe(shown)
  })
})
