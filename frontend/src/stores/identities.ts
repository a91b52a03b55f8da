// Identities and their provider credentials: rows of `identities` and `provider_credentials`, with
// each credential's secret in the vault. Turns an identity into an agent CLI's environment.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { api } from '../shell/api'
import type { CredentialValidation, IdentityEnv } from '../shell/answers'
import { listIdentities } from '../shell/db/identities'
import { credentialRow, deleteCredential, listCredentials, type Credential } from '../shell/db/providerCredentials'
import { readVaultRecord, removeVaultRecord } from '../shell/vault'
import { defaultModelsForCli, modelLabel, providerForCli, providersForCli, type ModelChoice } from './modelTables'

export { credentialFromRow } from '../shell/db/providerCredentials'
export type { Credential }

export interface Identity {
  id: string
  name: string
  color: string
  avatar?: string
  credentials: Credential[]
}

export type { CredentialValidation }

export interface SpawnReadiness {
  ready: boolean
  identityConfigured: boolean
  credentialConfigured: boolean
  credentialValid: boolean
  validation?: CredentialValidation
  message: string
}

export type ResolvedEnv = IdentityEnv

const VAULT_PREFIX = '__vault__:'
const READY = { ready: true, identityConfigured: true, credentialConfigured: true, credentialValid: true } as const

export const useIdentitiesStore = defineStore('identities', () => {
  const identities = ref<Identity[]>([])
  const activeIdentityId = ref<string | null>(null)
  const loading = ref(false)
  const activeIdentity = computed(() => identities.value.find((i) => i.id === activeIdentityId.value) ?? null)

  async function load(): Promise<void> {
    loading.value = true
    try {
      const [records, credentials] = [await listIdentities(), await listCredentials()]
      identities.value = records.map((identity) => ({
        ...identity,
        credentials: credentials.filter((c) => c.identityId === identity.id),
      }))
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

  function modelsForCli(cli: string, identityId?: string | null, credentialId?: string | null): ModelChoice[] {
    const identity = identityId ? identities.value.find((i) => i.id === identityId) : activeIdentity.value
    if (identity) {
      const providers = providersForCli(cli)
      let serving = identity.credentials.filter((c) => providers.includes(c.provider))
      if (credentialId && serving.some((c) => c.id === credentialId)) {
        serving = serving.filter((c) => c.id === credentialId)
      }
      const ids = [...new Set(serving.flatMap((c) => c.availableModels))]
      if (ids.length > 0) return ids.map((id) => ({ id, label: modelLabel(id) }))
    }
    return (defaultModelsForCli[cli] ?? []).map((m) => ({ ...m }))
  }

  /**
   * The identity's environment for a CLI, vault references replaced by their secrets. A missing or
   * empty secret leaves its variable out; a vault that cannot be opened rejects, so no agent starts
   * silently without its key.
   */
  async function resolveEnvForCli(identityId: string, cli: string, credentialId?: string | null): Promise<ResolvedEnv> {
    const answer = await api.resolveIdentityEnv(identityId, cli, credentialId)
    const env: Record<string, string> = {}
    for (const [name, value] of Object.entries(answer?.env ?? {})) {
      if (typeof value === 'string' && value.startsWith(VAULT_PREFIX)) {
        const secret = await readVaultRecord(value.slice(VAULT_PREFIX.length))
        if (secret) env[name] = secret
      } else {
        env[name] = String(value)
      }
    }
    return { env, warnings: answer?.warnings ?? [] }
  }

  async function checkSpawnReadiness(
    identityId: string,
    cli: string,
    credentialId?: string | null,
  ): Promise<SpawnReadiness> {
    await untilLoaded()
    const identity = identities.value.find((i) => i.id === identityId)
    if (!identity) {
      return {
        ready: false,
        identityConfigured: false,
        credentialConfigured: false,
        credentialValid: false,
        message: 'No identity configured — add one in project settings',
      }
    }
    const provider = providerForCli(cli)
    const credential = credentialId
      ? identity.credentials.find((c) => c.id === credentialId)
      : identity.credentials.find((c) => c.provider === provider)
    if (!credential) {
      return {
        ready: false,
        identityConfigured: true,
        credentialConfigured: false,
        credentialValid: false,
        message: `No ${provider} credential — add one to your identity`,
      }
    }
    let validation: CredentialValidation | undefined
    try {
      validation = await api.validateCredential(credential.id)
    } catch {
      validation = undefined
    }
    if (!validation) {
      return { ...READY, message: 'Ready (validation skipped)' }
    }
    if (validation.blocking) {
      const message = validation.remediation ? `${validation.message} — ${validation.remediation}` : validation.message
      return { ...READY, ready: false, credentialValid: false, validation, message }
    }
    return { ...READY, validation, message: 'Ready' }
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
    await load()
  }

  return {
    identities,
    activeIdentityId,
    activeIdentity,
    loading,
    load,
    modelsForCli,
    resolveEnvForCli,
    checkSpawnReadiness,
    removeCredential,
  }
})
