// The table `provider_credentials`: an identity's ways into a provider; secrets stay in the vault
// and the row names them by `vault_ref`.
import { getDatabase, type Row } from '../database'
import { optionalText, parseJsonColumn } from '../rows'

export interface Credential {
  id: string
  identityId: string
  provider: string
  authType: string
  displayName: string
  availableModels: string[]
  configDir?: string
  remediationCmd?: string
}

/** What the model refresh and the removal read of a row besides the record. */
export interface CredentialRow {
  id: string
  identity_id: string
  provider: string
  auth_type: string
  vault_ref: string
  refresh_vault_ref?: string | null
  aws_profile_name?: string | null
  aws_region?: string | null
}

export function credentialFromRow(row: Row): Credential {
  const models = parseJsonColumn<unknown>(row.available_models, [])
  return {
    id: String(row.id),
    identityId: String(row.identity_id),
    provider: String(row.provider),
    authType: String(row.auth_type),
    displayName: String(row.display_name ?? ''),
    availableModels: Array.isArray(models) ? models.map(String) : [],
    configDir: optionalText(row.config_dir),
    remediationCmd: optionalText(row.remediation_cmd),
  }
}

export async function listCredentials(): Promise<Credential[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM provider_credentials ORDER BY display_name')).map(credentialFromRow)
}

/** The rows of one identity, or of every identity. */
export async function credentialRows(identityId?: string): Promise<CredentialRow[]> {
  const db = await getDatabase()
  return identityId === undefined
    ? db.select<CredentialRow>('SELECT * FROM provider_credentials')
    : db.select<CredentialRow>('SELECT * FROM provider_credentials WHERE identity_id = $1', [identityId])
}

export async function credentialRow(id: string): Promise<CredentialRow | undefined> {
  const db = await getDatabase()
  const [row] = await db.select<CredentialRow>('SELECT * FROM provider_credentials WHERE id = $1', [id])
  return row
}

export async function deleteCredential(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM provider_credentials WHERE id = $1', [id])
}
