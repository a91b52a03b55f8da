// Adds an in-memory vault and key-value store to a test shell, behaving as the shell's facilities
// do: records per client as UTF-8 bytes, store files as JSON values per key.
import type { FakeShell } from '../../shell/testing/fakeShell'

export interface Secrets {
  /** Vault records by key, as text. */
  vault: Map<string, string>
  /** Key-value store files: path -> key -> value. */
  files: Map<string, Map<string, unknown>>
}

export function withSecrets(shell: FakeShell): Secrets {
  const vault = new Map<string, string>()
  const files = new Map<string, Map<string, unknown>>()
  const next = shell.invoke.getMockImplementation()!
  shell.invoke.mockImplementation(async (name, args) => {
    const { key = '', value, path = '' } = (args ?? {}) as { key?: string; value?: unknown; path?: string }
    const file = () => files.get(path) ?? files.set(path, new Map()).get(path)!
    switch (name) {
      case 'plugin:vault|initialize':
      case 'plugin:vault|load_client':
      case 'plugin:vault|save':
      case 'plugin:store|load':
      case 'plugin:store|save':
        return null
      case 'plugin:vault|save_store_record':
        vault.set(key, new TextDecoder().decode(Uint8Array.from(value as number[])))
        return null
      case 'plugin:vault|get_store_record': {
        const text = vault.get(key)
        return text === undefined ? null : Array.from(new TextEncoder().encode(text))
      }
      case 'plugin:vault|remove_store_record':
        vault.delete(key)
        return null
      case 'plugin:store|get':
        return file().get(key) ?? null
      case 'plugin:store|set':
        file().set(key, value)
        return null
      default:
        return next(name, args)
    }
  })
  return { vault, files }
}
