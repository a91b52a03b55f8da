// The shell's key-value store: JSON files in the app's data folder, kept in memory by the shell and
// written to disk only on "save". The settings live in "settings.json" under the key "settings".
import { inDesktopShell, invokeCommand } from './bridge'

export interface KeyValueFile {
  get<T = unknown>(key: string): Promise<T | undefined>
  set(key: string, value: unknown): Promise<void>
  save(): Promise<void>
}

const opened = new Map<string, Promise<KeyValueFile>>()

function shellFile(path: string): KeyValueFile {
  return {
    async get<T>(key: string) {
      const value = await invokeCommand<T | null>('plugin:store|get', { path, key })
      return value ?? undefined
    },
    async set(key, value) {
      await invokeCommand('plugin:store|set', { path, key, value })
    },
    async save() {
      await invokeCommand('plugin:store|save', { path })
    },
  }
}

// Outside the desktop shell nothing is stored: reads find nothing, writes are dropped.
const inertFile: KeyValueFile = {
  get: () => Promise.resolve(undefined),
  set: () => Promise.resolve(),
  save: () => Promise.resolve(),
}

/** Opens a store file on first use and keeps it for the life of the page. */
export function openKeyValueFile(path: string): Promise<KeyValueFile> {
  if (!inDesktopShell) return Promise.resolve(inertFile)
  let file = opened.get(path)
  if (!file) {
    file = invokeCommand('plugin:store|load', { path }).then(
      () => shellFile(path),
      (error: unknown) => {
        opened.delete(path) // not kept: the next access tries again
        throw error
      },
    )
    opened.set(path, file)
  }
  return file
}

/**
 * Moves a damaged store file aside (never over another file) so the next open starts empty;
 * resolves to where the damaged file now is.
 */
export async function setAsideKeyValueFile(path: string): Promise<string> {
  const moved = await invokeCommand<string>('plugin:store|set_aside', { path })
  opened.delete(path)
  return moved ?? path
}
