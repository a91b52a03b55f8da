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
