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
  /** The AWS profile and region of an "aws_profile" credential: the display name may be renamed. */
  awsProfileName?: string
  awsRegion?: string
  /** An API key stored while its provider could not be reached: never confirmed as accepted. */
  unverified?: boolean
}

/** What the model refresh, the validation and the removal read of a row besides the record. */
export interface CredentialRow {
  id: string
  identity_id: string
  provider: string
  auth_type: string
  vault_ref: string
  display_name?: string
  refresh_vault_ref?: string | null
  aws_profile_name?: string | null
  aws_region?: string | null
  token_expires_at?: number | null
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
    awsProfileName: optionalText(row.aws_profile_name),
    awsRegion: optionalText(row.aws_region),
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

/** The columns a new row may set; the rest keep their defaults. */
export interface NewCredential {
  id: string
  identity_id: string
  provider: string
  auth_type: string
  vault_ref: string
  display_name: string
  refresh_vault_ref?: string | null
  org_id?: string | null
  available_models?: string
  aws_profile_name?: string
  aws_region?: string
  remediation_cmd?: string | null
  token_expires_at?: number | null
  config_dir?: string | null
}

export async function insertCredential(row: NewCredential, now: number): Promise<void> {
  const all: Record<string, unknown> = { ...row, created_at: now, updated_at: now }
  // Column names come from the fixed fields above, never from outside input.
  const names = Object.keys(all).filter((name) => all[name] !== undefined)
  const db = await getDatabase()
  await db.execute(
    `INSERT INTO provider_credentials (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`,
    names.map((name) => all[name]),
  )
}

export async function updateCredentialModels(id: string, models: readonly string[], now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE provider_credentials SET available_models = $1, updated_at = $2 WHERE id = $3', [
    JSON.stringify(models),
    now,
    id,
  ])
}

export async function updateCredentialKeyCheck(
  id: string,
  displayName: string,
  models: readonly string[],
  now: number,
): Promise<void> {
  const db = await getDatabase()
  await db.execute(
    'UPDATE provider_credentials SET display_name = $1, available_models = $2, updated_at = $3 WHERE id = $4',
    [displayName, JSON.stringify(models), now, id],
  )
}

export async function updateTokenExpiry(id: string, expiresAt: number, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE provider_credentials SET token_expires_at = $1, updated_at = $2 WHERE id = $3', [
    expiresAt,
    now,
    id,
  ])
}
