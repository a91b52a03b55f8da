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

// One script, so the new list replaces the old one at once: the entries ride in $2 as JSON text,
// and the provider's rows the answer no longer names go in the same transaction.
const REPLACE_LIST = `BEGIN IMMEDIATE;
INSERT INTO provider_models (id, provider, model_id, display_name, last_fetched_at)
SELECT json_extract(value, '$.provider') || ':' || json_extract(value, '$.model_id'),
       json_extract(value, '$.provider'), json_extract(value, '$.model_id'),
       coalesce(json_extract(value, '$.display_name'), ''), $3
FROM json_each($2) WHERE true
ON CONFLICT(provider, model_id) DO UPDATE SET
display_name = excluded.display_name, last_fetched_at = excluded.last_fetched_at;
DELETE FROM provider_models WHERE provider = $1
AND model_id NOT IN (SELECT json_extract(value, '$.model_id') FROM json_each($2) WHERE json_extract(value, '$.provider') = $1);
COMMIT;`

/** Makes `models` the provider's cached list: entries added or renewed, the rest of its rows deleted. */
export async function replaceProviderModels(
  provider: string,
  models: readonly ProviderModel[],
  fetchedAt: string,
): Promise<void> {
  const db = await getDatabase()
  const entries = models.map((m) => ({ provider: m.provider, model_id: m.model_id, display_name: m.display_name }))
  await db.execute(REPLACE_LIST, [provider, JSON.stringify(entries), fetchedAt])
}
