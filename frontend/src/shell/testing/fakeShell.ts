// A stand-in for the object the desktop shell injects, for unit tests of the bridge's users.
import { vi } from 'vitest'
import type { DesktopShell } from '../bridge'

export interface FakeShell extends DesktopShell {
  invoke: ReturnType<typeof vi.fn<DesktopShell['invoke']>>
  listen: ReturnType<typeof vi.fn<DesktopShell['listen']>>
  /** Delivers a payload to every live handler of `event`, as the shell would. */
  emit(event: string, payload: unknown): void
  /** How many handlers of `event` are subscribed. */
  listeners(event: string): number
  /** What invoke answers per command name: `ok` resolves, `err` rejects; unknown names answer null. */
  answers: Map<string, { ok?: unknown; err?: unknown }>
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const answers: FakeShell['answers'] = new Map()
  const fake: FakeShell = {
    answers,
    invoke: vi.fn<DesktopShell['invoke']>((name) => {
      const answer = answers.get(name)
      if (answer && 'err' in answer) return Promise.reject(answer.err)
      return Promise.resolve(answer?.ok ?? null)
    }),
    listen: vi.fn<DesktopShell['listen']>((event, handler) => {
      const set = handlers.get(event) ?? new Set()
      handlers.set(event, set)
      set.add(handler)
      return Promise.resolve(() => {
        set.delete(handler)
      })
    }),
    listeners: (event) => handlers.get(event)?.size ?? 0,
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload)
    },
  }
  window.__velquist = fake
  return fake
}

export function removeFakeShell() {
  delete window.__velquist
}

/** Loads a fresh copy of a module, so it decides `inDesktopShell` against the current window. */
export async function freshImport<T>(load: () => Promise<T>): Promise<T> {
  vi.resetModules()
  return load()
}
