// Provider secrets live in the shell's encrypted vault: one snapshot ("vault.hold" in the app's data
// folder), one client ("velquist"), one store record per secret. The page never handles the vault
// password: "initialize" opens the snapshot with the installation's own.
import { readonly, ref } from 'vue'
import { inDesktopShell, invokeCommand } from './bridge'
import { messageOf } from '../lib/errors'

export const VAULT_SNAPSHOT = 'vault.hold'
export const VAULT_CLIENT = 'velquist'

/** Record keys the identities store uses for a credential's secrets. */
export const credentialSecretKey = (credentialId: string) => `cred-${credentialId}`
export const credentialRefreshKey = (credentialId: string) => `cred-refresh-${credentialId}`

/**
 * The vault could not be opened (wrong password, damaged snapshot). Reads reject with it instead of
 * answering "no secret", so no caller mistakes an unreadable vault for a missing key.
 */
export class VaultUnavailableError extends Error {
  override readonly name = 'VaultUnavailableError'
}

const problem = ref<string | null>(null)
/** Why the vault cannot be used, for the screens to show; null while it works. */
export const vaultProblem = readonly(problem)

const op = <T = unknown>(name: string, args: Record<string, unknown> = {}) =>
  invokeCommand<T>(`plugin:vault|${name}`, { snapshotPath: VAULT_SNAPSHOT, ...args })

let opening: Promise<void> | undefined

/**
 * Opens the snapshot once per page. A failure is kept, so every later operation fails the same way
 * and the user is told once, not at every read.
 */
export function openVault(): Promise<void> {
  if (!opening) {
    opening = op('initialize').then(
      () => undefined,
      (error: unknown) => {
        const message = messageOf(error)
        problem.value = message
        console.error('[vault] cannot open the secret vault:', message)
        throw new VaultUnavailableError(message)
      },
    )
  }
  return opening
}

async function useClient(): Promise<void> {
  await openVault()
  try {
    await op('load_client', { client: VAULT_CLIENT })
  } catch {
    // First run or an empty snapshot: there is no client yet. Two callers may race here, so a
    // failed create is followed by one more load before giving up.
    try {
      await op('create_client', { client: VAULT_CLIENT })
    } catch (createError) {
      try {
        await op('load_client', { client: VAULT_CLIENT })
      } catch {
        throw createError
      }
    }
  }
}

const utf8Bytes = (text: string): number[] => Array.from(new TextEncoder().encode(text))

function decode(bytes: unknown): string | null {
  if (!Array.isArray(bytes) || bytes.length === 0) return null
  const text = new TextDecoder().decode(Uint8Array.from(bytes as number[]))
  return text === '' ? null : text
}

/** Writes one secret and saves the snapshot to disk. Rejects on any failure. */
export async function saveVaultRecord(key: string, text: string): Promise<void> {
  if (!inDesktopShell) return
  await useClient()
  await op('save_store_record', { client: VAULT_CLIENT, key, value: utf8Bytes(text) })
  await op('save')
}

/** The name the credential screens use for the same operation. */
export const writeVaultRecord = saveVaultRecord

/**
 * The secret's text, or null when the record is missing or empty. A vault that cannot be opened
 * rejects with `VaultUnavailableError`; other read failures are logged and read as null.
 */
export async function readVaultRecord(key: string): Promise<string | null> {
  if (!inDesktopShell) return null
  await openVault()
  try {
    await useClient()
    return decode(await op('get_store_record', { client: VAULT_CLIENT, key }))
  } catch (error) {
    console.warn('[vault] failed to read a record:', messageOf(error))
    return null
  }
}

/**
 * Removes one secret and saves the snapshot. Rejects when that fails, so a caller that deletes the
 * credential row afterwards never leaves its secret behind unnoticed.
 */
export async function removeVaultRecord(key: string): Promise<void> {
  if (!inDesktopShell) return
  await useClient()
  await op('remove_store_record', { client: VAULT_CLIENT, key })
  await op('save')
}
