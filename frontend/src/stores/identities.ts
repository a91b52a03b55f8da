// Identities and their provider credentials: rows of `identities` and `provider_credentials`, with
// each credential's secret in the vault. Turns an identity into an agent CLI's environment.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { agentCli, type AgentCli } from '../lib/agentClis'
import { api } from '../shell/api'
import type { ApiKeyValidation, CredentialValidation, IdentityEnv } from '../shell/answers'
import { deleteIdentityRow, insertIdentity, listIdentities, updateIdentityRow } from '../shell/db/identities'
import {
  credentialRow,
  credentialRows,
  deleteCredential,
  insertCredential,
  listCredentials,
  updateCredentialKeyCheck,
  updateCredentialModels,
  type Credential,
  type CredentialRow,
} from '../shell/db/providerCredentials'
import { newId, nowMs } from '../shell/ids'
import {
  credentialRefreshKey,
  credentialSecretKey,
  readVaultRecord,
  removeVaultRecord,
  saveVaultRecord,
} from '../shell/vault'
import { useActiveIdentity } from './activeIdentity'
import { markUnverified, unverifiedCredentialIds } from './credentialMarks'
import { missingSecretMessage, useCredentialChecks, type SpawnReadiness } from './credentialChecks'
import { cliModelId, defaultModelsForCli, fallbackModels, providersForCli, type ModelChoice } from './modelTables'
import { useModelsStore } from './models'

export { credentialFromRow } from '../shell/db/providerCredentials'
export type { Credential, CredentialValidation, SpawnReadiness }
export type { ValidationStatus } from './credentialChecks'

export interface Identity {
  id: string
  name: string
  color: string
  avatar?: string
  credentials: Credential[]
}

/** One login chosen in the detection panel. */
export interface DetectedLoginItem {
  type: string
  email?: string | null
  orgName?: string | null
  configDir?: string | null
  profileName?: string | null
  region?: string | null
}

export type ResolvedEnv = IdentityEnv

/**
 * What adding a key came to: `id` is null when the provider refused the key (nothing is stored);
 * `unverified` is true when the provider could not be reached and the key was stored unconfirmed.
 */
export interface ApiKeyAddition {
  id: string | null
  validation: ApiKeyValidation
  unverified: boolean
}

export const DEFAULT_COLOR = '#6366f1'
const VAULT_PREFIX = '__vault__:'
/** The provider a linked OpenCode login is stored under: the first the identity environment reads for opencode. */
export const OPENCODE_LOGIN_PROVIDER = 'openai'

/** How a key check ended: accepted, refused by the provider (401/403), or not decided. */
export function keyVerdict(validation: ApiKeyValidation): 'valid' | 'refused' | 'unchecked' {
  if (validation.valid) return 'valid'
  const error = validation.error ?? ''
  if (/^API returned status (401|403)\b/.test(error)) return 'refused'
  // No answer from the provider, or a busy or failing server: the key itself was not judged.
  if (error.startsWith('Request failed: ') || /^API returned status (408|429|5\d\d)\b/.test(error)) return 'unchecked'
  return 'refused'
}

/** A key check's failure in the user's words: a refusal says so with its status, other statuses read plainly. */
export function keyErrorText(error: string): string {
  const status = /^API returned status (\d{3})\b ?(.*)$/.exec(error)
  if (!status) return error
  if (status[1] === '401' || status[1] === '403') return `The key was refused (${status[1]})`
  return `The provider answered ${status[1]}${status[2] ? ` ${status[2]}` : ''}`
}

const present = (text: string | null | undefined): string | undefined => (text ? text : undefined)

export const useIdentitiesStore = defineStore('identities', () => {
  const identities = ref<Identity[]>([])
  const { activeIdentityId, settleActive, chooseActive, setActiveIdentity } = useActiveIdentity(identities)
  const loading = ref(false)
  const activeIdentity = computed(() => identities.value.find((i) => i.id === activeIdentityId.value) ?? null)
  const availableModels = computed(() => activeIdentity.value?.credentials.flatMap((c) => c.availableModels) ?? [])

  async function load(): Promise<void> {
    loading.value = true
    try {
      const records = await listIdentities()
      const credentials = await listCredentials()
      const unverified = await unverifiedCredentialIds()
      for (const c of credentials) if (unverified.has(c.id)) c.unverified = true
      identities.value = records.map((identity) => ({
        ...identity,
        credentials: credentials.filter((c) => c.identityId === identity.id),
      }))
      await settleActive()
    } finally {
      loading.value = false
    }
  }

  function untilLoaded(): Promise<void> {
    if (!loading.value) return Promise.resolve()
    return new Promise((resolve) => {
      const stop = watch(loading, (now) => {
        if (now) return
        stop()
        resolve()
      })
    })
  }

  async function createIdentity(name: string, color: string = DEFAULT_COLOR): Promise<string> {
    const id = newId()
    await insertIdentity(id, name, color, nowMs())
    await load()
    return id
  }

  async function updateIdentity(id: string, name: string, color: string): Promise<void> {
    await updateIdentityRow(id, name, color, nowMs())
    await load()
  }

  /** Removes the secrets of rows already deleted; one that cannot be removed is reported, not thrown. */
  async function removeSecretsOf(row: CredentialRow): Promise<void> {
    for (const key of [row.vault_ref, row.refresh_vault_ref]) {
      if (typeof key !== 'string' || key === '') continue
      await removeVaultRecord(key).catch((error: unknown) =>
        console.warn('[vault] a removed credential left its secret:', String(error)),
      )
    }
  }

  /** Deletes an identity; while a project, workstream or session names it the database refuses and nothing changes. */
  async function deleteIdentity(id: string): Promise<void> {
    const rows = await credentialRows(id)
    await deleteIdentityRow(id)
    for (const row of rows) await removeSecretsOf(row)
    if (activeIdentityId.value === id) await chooseActive(null)
    await load()
  }

  /** The api_key credential of this identity and provider that already holds exactly this key. */
  async function credentialHoldingKey(
    identityId: string,
    provider: string,
    apiKey: string,
  ): Promise<CredentialRow | undefined> {
    for (const row of await credentialRows(identityId)) {
      if (row.provider !== provider || row.auth_type !== 'api_key' || !row.vault_ref) continue
      if ((await readVaultRecord(row.vault_ref)) === apiKey) return row
    }
    return undefined
  }

  /**
   * Validates a key and stores it unless the provider refused it. A key that could not be checked
   * is stored marked unverified; entering the same key again updates its row instead of adding one.
   */
  async function addApiKeyCredential(
    identityId: string,
    provider: string,
    displayName: string,
    apiKey: string,
  ): Promise<ApiKeyAddition> {
    const validation = (await api.validateApiKey(provider, apiKey)) ?? {
      valid: false,
      models: [],
      error: 'Request failed: no answer from the key check',
    }
    const verdict = keyVerdict(validation)
    const existing = await credentialHoldingKey(identityId, provider, apiKey)
    if (verdict === 'refused') {
      // A key stored unconfirmed earlier and now refused is no use to anyone.
      if (existing && (await unverifiedCredentialIds()).has(existing.id)) await removeCredential(existing.id)
      return { id: null, validation, unverified: false }
    }
    const unverified = verdict === 'unchecked'
    const now = nowMs()
    let id: string
    if (existing) {
      id = existing.id
      // An unconfirmed retry keeps the models the key was last seen with.
      if (!unverified) await updateCredentialKeyCheck(id, displayName, validation.models, now)
    } else {
      id = newId()
      const vaultRef = credentialSecretKey(id)
      await saveVaultRecord(vaultRef, apiKey)
      await insertCredential(
        {
          id,
          identity_id: identityId,
          provider,
          auth_type: 'api_key',
          vault_ref: vaultRef,
          display_name: displayName,
          available_models: JSON.stringify(validation.models),
        },
        now,
      )
    }
    await markUnverified(id, unverified)
    await load()
    return { id, validation, unverified }
  }

  async function addCredential(identityId: string, provider: string, displayName: string, apiKey: string) {
    return (await addApiKeyCredential(identityId, provider, displayName, apiKey)).id
  }

  async function addDetectedCredential(
    identityId: string,
    displayName: string,
    orgId: string,
    provider = 'anthropic',
    configDir: string | null = null,
  ): Promise<string> {
    const id = newId()
    await insertCredential(
      {
        id,
        identity_id: identityId,
        provider,
        auth_type: 'detected',
        vault_ref: '',
        display_name: displayName,
        org_id: orgId,
        config_dir: configDir,
      },
      nowMs(),
    )
    await load()
    return id
  }

  async function addBedrockCredential(
    identityId: string,
    displayName: string,
    profileName: string,
    region: string,
    remediationCmd: string | null = null,
  ): Promise<string> {
    let models: string[]
    try {
      models = (await api.listBedrockModels(profileName, region)) ?? []
    } catch {
      // Without the AWS CLI or a live session the well-known Bedrock models stand in.
      models = fallbackModels.bedrock!.map((m) => m.id)
    }
    const id = newId()
    await insertCredential(
      {
        id,
        identity_id: identityId,
        provider: 'bedrock',
        auth_type: 'aws_profile',
        vault_ref: '',
        display_name: displayName,
        aws_profile_name: profileName,
        aws_region: region,
        remediation_cmd: remediationCmd,
        available_models: JSON.stringify(models),
      },
      nowMs(),
    )
    await load()
    return id
  }

  async function addOAuthCredential(
    identityId: string,
    provider: string,
    displayName: string,
    accessToken: string,
    refreshToken: string | null,
    orgId: string | null,
    tokenExpiresAt: number | null,
  ): Promise<string> {
    const id = newId()
    const vaultRef = credentialSecretKey(id)
    const refreshRef = refreshToken ? credentialRefreshKey(id) : null
    await saveVaultRecord(vaultRef, accessToken)
    if (refreshRef && refreshToken) await saveVaultRecord(refreshRef, refreshToken)
    await insertCredential(
      {
        id,
        identity_id: identityId,
        provider,
        auth_type: 'codex_oauth',
        vault_ref: vaultRef,
        refresh_vault_ref: refreshRef,
        display_name: displayName,
        org_id: orgId,
        token_expires_at: tokenExpiresAt,
      },
      nowMs(),
    )
    await load()
    return id
  }

  async function linkDetectedCredentials(identityId: string, items: readonly DetectedLoginItem[]): Promise<void> {
    for (const item of items) {
      const email = present(item.email)
      const configDir = present(item.configDir) ?? null
      const named = (type: AgentCli, fallback = 'detected') => `${agentCli(type)!.loginLabel} (${email ?? fallback})`
      switch (item.type) {
        case 'claude':
          await addDetectedCredential(
            identityId,
            named('claude', present(item.orgName) ?? 'detected'),
            email ?? '',
            'anthropic',
            configDir,
          )
          break
        case 'codex':
        case 'cursor':
          await addDetectedCredential(
            identityId,
            named(item.type),
            email ?? '',
            agentCli(item.type)!.runsWith,
            configDir,
          )
          break
        case 'opencode':
          // Stored under a provider opencode runs with, so starts and the environment find it.
          await addDetectedCredential(identityId, named('opencode'), email ?? '', OPENCODE_LOGIN_PROVIDER, configDir)
          break
        case 'aws': {
          const profile = present(item.profileName) ?? 'default'
          await addBedrockCredential(identityId, `Bedrock (${profile})`, profile, present(item.region) ?? 'us-east-1')
          break
        }
      }
    }
  }

  /**
   * Removes a credential. Its secrets go first: if removing them fails, the row stays and the
   * failure reaches the caller, so no row is deleted while its secret lingers in the vault.
   */
  async function removeCredential(credentialId: string): Promise<void> {
    const row = await credentialRow(credentialId)
    if (!row) return
    if (typeof row.vault_ref === 'string' && row.vault_ref !== '') await removeVaultRecord(row.vault_ref)
    if (typeof row.refresh_vault_ref === 'string' && row.refresh_vault_ref !== '') {
      await removeVaultRecord(row.refresh_vault_ref)
    }
    await deleteCredential(credentialId)
    await markUnverified(credentialId, false).catch(() => {})
    await load()
  }

  /**
   * The identity's environment for a CLI, vault references replaced by their secrets. A missing
   * secret leaves its variable out and says so in the warnings; a vault that cannot be opened
   * rejects, so no agent starts silently without its key.
   */
  async function resolveEnvForCli(identityId: string, cli: string, credentialId?: string | null): Promise<ResolvedEnv> {
    const answer = await api.resolveIdentityEnv(identityId, cli, credentialId)
    const env: Record<string, string> = {}
    const warnings = [...(answer?.warnings ?? [])]
    for (const [name, value] of Object.entries(answer?.env ?? {})) {
      if (typeof value === 'string' && value.startsWith(VAULT_PREFIX)) {
        const key = value.slice(VAULT_PREFIX.length)
        const secret = await readVaultRecord(key)
        if (secret) env[name] = secret
        else warnings.push(missingSecretMessage(key.replace(/^cred-/, '')))
      } else {
        env[name] = String(value)
      }
    }
    return { env, warnings }
  }

  async function getCredentialSecret(credentialId: string): Promise<string | null> {
    const row = await credentialRow(credentialId)
    if (!row?.vault_ref) return null
    return readVaultRecord(row.vault_ref)
  }

  function modelsForCli(cli: string, identityId?: string | null, credentialId?: string | null): ModelChoice[] {
    const identity = identityId ? identities.value.find((i) => i.id === identityId) : activeIdentity.value
    if (identity) {
      const providers = providersForCli(cli)
      let serving = identity.credentials.filter((c) => providers.includes(c.provider))
      if (credentialId && serving.some((c) => c.id === credentialId)) {
        serving = serving.filter((c) => c.id === credentialId)
      }
      const models = useModelsStore()
      const choices = new Map<string, ModelChoice>()
      for (const c of serving) {
        for (const model of c.availableModels) {
          const id = cliModelId(cli, c.provider, model)
          if (!choices.has(id)) choices.set(id, { id, label: models.labelFor(model) })
        }
      }
      if (choices.size > 0) return [...choices.values()]
    }
    return (defaultModelsForCli[cli] ?? []).map((m) => ({ ...m }))
  }

  async function refreshCredentialModels(credentialId: string): Promise<string[]> {
    const row = await credentialRow(credentialId)
    if (!row) return []
    if (row.auth_type === 'aws_profile') {
      const models =
        (await api.listBedrockModels(row.aws_profile_name ?? 'default', row.aws_region ?? 'us-east-1')) ?? []
      await updateCredentialModels(credentialId, models, nowMs())
      await load()
      return models
    }
    if (row.auth_type !== 'api_key' && row.auth_type !== 'codex_oauth') return []
    const secret = row.vault_ref ? await readVaultRecord(row.vault_ref) : null
    if (!secret) return []
    const validation = await api.validateApiKey(row.provider, secret)
    if (!validation?.valid) return []
    await updateCredentialModels(credentialId, validation.models, nowMs())
    await markUnverified(credentialId, false)
    await load()
    return validation.models
  }

  const checks = useCredentialChecks({ identities, untilLoaded, refreshCredentialModels })

  return {
    identities,
    activeIdentityId,
    activeIdentity,
    setActiveIdentity,
    availableModels,
    loading,
    load,
    createIdentity,
    updateIdentity,
    deleteIdentity,
    addApiKeyCredential,
    addCredential,
    addDetectedCredential,
    addBedrockCredential,
    addOAuthCredential,
    linkDetectedCredentials,
    removeCredential,
    resolveEnvForCli,
    getCredentialSecret,
    modelsForCli,
    refreshCredentialModels,
    ...checks,
  }
})
