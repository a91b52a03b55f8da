// The provider model cache: rows of `provider_models`, refreshed from the back end's catalogue with
// the credentials of the identities; a provider's list goes stale 24 hours after its last refresh.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../shell/api'
import { credentialRows } from '../shell/db/providerCredentials'
import { listModels, replaceProviderModels, upsertModel, type CachedModel } from '../shell/db/providerModels'
import { readVaultRecord, VaultUnavailableError } from '../shell/vault'
import { cliModelId, fallbackModels, modelLabel, providersForCli, type ModelChoice } from './modelTables'

export { modelLabel } from './modelTables'

export const STALE_AFTER_MS = 86_400_000

export type { CachedModel }

/**
 * Whether a provider's entries are stale at `now`: none at all, or even the newest older than 24
 * hours. The newest counts, so one model the provider stopped listing cannot keep it stale.
 */
export function cacheIsStale(entries: readonly CachedModel[], now: number): boolean {
  if (entries.length === 0) return true
  const newest = Math.max(...entries.map((e) => Date.parse(e.lastFetchedAt)))
  // An unreadable time counts as old: refreshing rewrites it.
  return Number.isNaN(newest) || now - newest > STALE_AFTER_MS
}

/** Whether any provider of the cache is stale, each judged on its own rows; an empty cache is. */
export function anyProviderStale(entries: readonly CachedModel[], now: number): boolean {
  if (entries.length === 0) return true
  const providers = new Set(entries.map((e) => e.provider))
  return [...providers].some((p) =>
    cacheIsStale(
      entries.filter((e) => e.provider === p),
      now,
    ),
  )
}

export const useModelsStore = defineStore('models', () => {
  const cache = ref<CachedModel[]>([])
  const refreshing = ref(false)
  const lastError = ref<string | null>(null)

  async function load(): Promise<void> {
    cache.value = await listModels()
  }

  function modelsForCli(cli: string): ModelChoice[] {
    const providers = providersForCli(cli)
    const seen = new Set<string>()
    const cached = cache.value.filter((e) => providers.includes(e.provider))
    if (cached.length > 0) {
      return cached.flatMap((e) => {
        const id = cliModelId(cli, e.provider, e.modelId)
        if (seen.has(id)) return []
        seen.add(id)
        return [{ id, label: e.displayName || modelLabel(e.modelId) }]
      })
    }
    const choices: ModelChoice[] = []
    for (const provider of providers) {
      for (const model of fallbackModels[provider] ?? []) {
        const id = cliModelId(cli, provider, model.id)
        if (seen.has(id)) continue
        seen.add(id)
        choices.push({ id, label: model.label })
      }
    }
    return choices
  }

  /** The service's display name of a model when the cache holds one, else the built-in label. */
  function labelFor(id: string): string {
    return cache.value.find((e) => e.modelId === id && e.displayName)?.displayName || modelLabel(id)
  }

  function isStale(provider?: string): boolean {
    if (provider === undefined) return anyProviderStale(cache.value, Date.now())
    return cacheIsStale(
      cache.value.filter((e) => e.provider === provider),
      Date.now(),
    )
  }

  async function refreshProvider(
    provider: string,
    options: { apiKey?: string; awsProfile?: string; awsRegion?: string } = {},
  ): Promise<void> {
    const { apiKey, awsProfile, awsRegion } = options
    const answer = await api.fetchProviderModels(provider, apiKey, awsProfile, awsRegion)
    const models = answer?.models ?? []
    if (answer?.error && models.length === 0) {
      lastError.value = answer.error
      return
    }
    const fetchedAt = new Date().toISOString()
    if (answer?.error) {
      // A partial answer adds what it has but is no proof that the other models are gone.
      for (const m of models) await upsertModel(m, fetchedAt)
    } else {
      await replaceProviderModels(provider, models, fetchedAt)
    }
    await load()
  }

  async function secretOf(vaultRef: string): Promise<string | null> {
    try {
      return await readVaultRecord(vaultRef)
    } catch (error) {
      // An unopenable vault was reported when it failed to open; its providers are skipped.
      if (error instanceof VaultUnavailableError) return null
      throw error
    }
  }

  async function refreshAll(identityId?: string): Promise<void> {
    if (refreshing.value) return
    refreshing.value = true
    lastError.value = null
    try {
      const rows = await credentialRows(identityId)
      // A provider counts as met only once a refresh ran for it: a detected login or a key whose
      // secret is gone leaves the next credential of that provider its turn.
      const met = new Set<string>()
      for (const row of rows) {
        const provider = String(row.provider)
        if (provider === 'bedrock' || row.auth_type === 'aws_profile') {
          if (met.has('bedrock')) continue
          met.add('bedrock')
          await refreshProvider('bedrock', {
            awsProfile: typeof row.aws_profile_name === 'string' ? row.aws_profile_name : 'default',
            awsRegion: typeof row.aws_region === 'string' ? row.aws_region : 'us-east-1',
          })
        } else if ((row.auth_type === 'api_key' || row.auth_type === 'codex_oauth') && row.vault_ref) {
          if (met.has(provider)) continue
          const secret = await secretOf(String(row.vault_ref))
          if (!secret) continue
          met.add(provider)
          await refreshProvider(provider, { apiKey: secret })
        }
      }
    } finally {
      refreshing.value = false
    }
  }

  async function refreshIfStale(identityId?: string): Promise<void> {
    if (isStale()) await refreshAll(identityId)
  }

  return {
    cache,
    refreshing,
    lastError,
    load,
    modelsForCli,
    labelFor,
    isStale,
    refreshProvider,
    refreshAll,
    refreshIfStale,
  }
})
