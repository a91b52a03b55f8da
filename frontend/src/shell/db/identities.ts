// The table `identities`: who an agent runs as; each identity's credentials are rows of
// `provider_credentials`.
import { getDatabase, type Row } from '../database'
import { optionalText } from '../rows'

export interface IdentityRecord {
  id: string
  name: string
  color: string
  avatar?: string
}

const identityFromRow = (row: Row): IdentityRecord => ({
  id: String(row.id),
  name: String(row.name ?? ''),
  color: optionalText(row.color) ?? '#6366f1',
  avatar: optionalText(row.avatar),
})

export async function listIdentities(): Promise<IdentityRecord[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM identities ORDER BY name')).map(identityFromRow)
}

export async function insertIdentity(id: string, name: string, color: string, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('INSERT INTO identities (id, name, color, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)', [
    id,
    name,
    color,
    now,
    now,
  ])
}

export async function updateIdentityRow(id: string, name: string, color: string, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE identities SET name = $1, color = $2, updated_at = $3 WHERE id = $4', [name, color, now, id])
}

/** Deletes the identity and, by cascade, its credential rows; the database refuses while it is in use. */
export async function deleteIdentityRow(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM identities WHERE id = $1', [id])
}
