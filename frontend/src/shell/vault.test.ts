import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell } from './testing/fakeShell'

afterEach(removeFakeShell)

const loadVault = () => freshImport(() => import('./vault'))

/**
 * A shell whose vault behaves like the facility: records live in memory per client, "save" copies
 * them to the snapshot, a missing client fails "load_client".
 */
function shellWithVault(options: { initialize?: string; remove?: string } = {}) {
  const fake = installFakeShell()
  const clients = new Map<string, Map<string, number[]>>()
  const snapshot = new Map<string, Map<string, number[]>>()
  const answer = fake.invoke.getMockImplementation()!
  fake.invoke.mockImplementation(async (name, args) => {
    const { client = '', key = '', value } = args as { client?: string; key?: string; value?: number[] }
    const records = () => {
      const found = clients.get(client)
      if (!found) throw `vault client not found: ${client}`
      return found
    }
    switch (name) {
      case 'plugin:vault|initialize':
        if (options.initialize) throw options.initialize
        return null
      case 'plugin:vault|load_client':
        records()
        return null
      case 'plugin:vault|create_client':
        if (clients.has(client)) throw `vault client already exists: ${client}`
        clients.set(client, new Map())
        return null
      case 'plugin:vault|save_store_record':
        records().set(key, value ?? [])
        return null
      case 'plugin:vault|get_store_record':
        return records().get(key) ?? null
      case 'plugin:vault|remove_store_record': {
        if (options.remove) throw options.remove
        const removed = records().get(key) ?? null
        records().delete(key)
        return removed
      }
      case 'plugin:vault|save':
        for (const [name, recs] of clients) snapshot.set(name, new Map(recs))
        return null
      default:
        return answer(name, args)
    }
  })
  return { fake, snapshot }
}

describe('vault records', () => {
  it('creates the client on first use, round-trips UTF-8 text, and saves the snapshot after writes', async () => {
    const { fake, snapshot } = shellWithVault()
    const vault = await loadVault()
    await vault.saveVaultRecord(vault.credentialSecretKey('c1'), 'sk-ключ')
    expect(snapshot.get('velquist')?.has('cred-c1')).toBe(true)
    await expect(vault.readVaultRecord('cred-c1')).resolves.toBe('sk-ключ')

    await vault.removeVaultRecord('cred-c1')
    await expect(vault.readVaultRecord('cred-c1')).resolves.toBeNull()
    expect(snapshot.get('velquist')?.has('cred-c1')).toBe(false)
    expect(fake.invoke.mock.calls.filter(([n]) => n === 'plugin:vault|initialize')).toHaveLength(1)
    expect(fake.invoke.mock.calls.filter(([n]) => n === 'plugin:vault|create_client')).toHaveLength(1)
  })

  it('reads an empty value as null', async () => {
    shellWithVault()
    const vault = await loadVault()
    await vault.saveVaultRecord('cred-empty', '')
    await expect(vault.readVaultRecord('cred-empty')).resolves.toBeNull()
  })

  it('two first accesses at once share one client', async () => {
    shellWithVault()
    const vault = await loadVault()
    await Promise.all([vault.saveVaultRecord('cred-a', 'a'), vault.saveVaultRecord('cred-b', 'b')])
    await expect(Promise.all([vault.readVaultRecord('cred-a'), vault.readVaultRecord('cred-b')])).resolves.toEqual([
      'a',
      'b',
    ])
  })

  it('a vault that cannot be opened is reported once and never read as "no secret"', async () => {
    const reason = 'vault snapshot cannot be decrypted: wrong password or damaged file'
    const { fake } = shellWithVault({ initialize: reason })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const vault = await loadVault()

    await expect(vault.readVaultRecord('cred-c1')).rejects.toBeInstanceOf(vault.VaultUnavailableError)
    await expect(vault.readVaultRecord('cred-c2')).rejects.toThrow(reason)
    await expect(vault.saveVaultRecord('cred-c1', 'x')).rejects.toThrow(reason)
    await expect(vault.removeVaultRecord('cred-c1')).rejects.toThrow(reason)
    expect(vault.vaultProblem.value).toBe(reason)
    expect(error).toHaveBeenCalledTimes(1)
    expect(fake.invoke.mock.calls.filter(([n]) => n === 'plugin:vault|initialize')).toHaveLength(1)
  })

  it('a removal that fails rejects, so the caller can keep the credential row', async () => {
    shellWithVault({ remove: 'failed to save vault snapshot: disk full' })
    const vault = await loadVault()
    await vault.saveVaultRecord('cred-c1', 'x')
    await expect(vault.removeVaultRecord('cred-c1')).rejects.toBe('failed to save vault snapshot: disk full')
  })

  it('outside the desktop shell reads are null and writes send nothing', async () => {
    const vault = await loadVault()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await expect(vault.readVaultRecord('cred-c1')).resolves.toBeNull()
    await expect(vault.saveVaultRecord('cred-c1', 'x')).resolves.toBeUndefined()
    await expect(vault.removeVaultRecord('cred-c1')).resolves.toBeUndefined()
    expect(warn).not.toHaveBeenCalled()
  })
})
