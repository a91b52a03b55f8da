// Marks kept beside the credential rows: the ids of API keys stored while their provider could not
// be reached, and the identity chosen as the active one. The schema has no column for either, so
// they live in the app's key-value store.
import { openKeyValueFile } from '../shell/keyValueStore'

const FILE = 'credentials.json'
const KEY = 'unverified'

export async function unverifiedCredentialIds(): Promise<Set<string>> {
  const file = await openKeyValueFile(FILE)
  const ids = await file.get<unknown>(KEY)
  return new Set(Array.isArray(ids) ? ids.map(String) : [])
}

export async function markUnverified(id: string, unverified: boolean): Promise<void> {
  const ids = await unverifiedCredentialIds()
  if (ids.has(id) === unverified) return
  if (unverified) ids.add(id)
  else ids.delete(id)
  const file = await openKeyValueFile(FILE)
  await file.set(KEY, [...ids])
  await file.save()
}

const ACTIVE_KEY = 'activeIdentityId'

/** The identity agents run under when a project names none, as last chosen. */
export async function savedActiveIdentity(): Promise<string | null> {
  const file = await openKeyValueFile(FILE)
  const id = await file.get<unknown>(ACTIVE_KEY)
  return typeof id === 'string' && id !== '' ? id : null
}

export async function saveActiveIdentity(id: string | null): Promise<void> {
  const file = await openKeyValueFile(FILE)
  await file.set(ACTIVE_KEY, id)
  await file.save()
}
