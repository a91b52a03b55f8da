// The table `provider_models`: the cached model lists of the providers, one row per model.
import { getDatabase, type Row } from '../database'
import type { ProviderModel } from '../answers'

export interface CachedModel {
  id: string
  provider: string
  modelId: string
  displayName: string
  lastFetchedAt: string
}

const entryFromRow = (row: Row): CachedModel => ({
  id: String(row.id),
  provider: String(row.provider),
  modelId: String(row.model_id),
  displayName: String(row.display_name ?? ''),
  lastFetchedAt: String(row.last_fetched_at ?? ''),
})

const UPSERT = `INSERT INTO provider_models (id, provider, model_id, display_name, last_fetched_at)
VALUES ($1, $2, $3, $4, $5)
ON CONFLICT(provider, model_id) DO UPDATE SET
display_name = $4, last_fetched_at = $5`

export async function listModels(): Promise<CachedModel[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM provider_models ORDER BY provider, display_name')).map(entryFromRow)
}

/** Stores a catalogue entry, replacing the name and time of one already cached. */
export async function upsertModel(model: ProviderModel, fetchedAt: string): Promise<void> {
  const db = await getDatabase()
  await db.execute(UPSERT, [
    `${model.provider}:${model.model_id}`,
    model.provider,
    model.model_id,
    model.display_name,
    fetchedAt,
  ])
}
