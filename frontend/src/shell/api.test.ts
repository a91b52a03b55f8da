/// <reference types="node" />
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from './testing/fakeShell'

// The back end's command table, as `velquist --print-commands` writes it: the contract `api` must keep.
interface CommandRow {
  name: string
  mode: 'sync' | 'async'
  args: Array<{ name: string; type: string }>
}

function commandTable(): CommandRow[] | undefined {
  const file = process.env.VELQUIST_COMMANDS_JSON
  if (file) return JSON.parse(readFileSync(file, 'utf8')) as CommandRow[]
  // Beside a local build, ask the program itself; an older build refuses the flag.
  const binary = join(process.cwd(), '..', 'build', 'velquist')
  if (!existsSync(binary)) return undefined
  const done = spawnSync(binary, ['--print-commands'], { encoding: 'utf8', timeout: 10_000 })
  return done.status === 0 ? (JSON.parse(done.stdout) as CommandRow[]) : undefined
}

const TABLE = commandTable()
const isOptional = (type: string) => /^opt\b|optional|\?$/i.test(type)

const EVENTS = {
  onSessionEvent: 'session-event',
  onSessionIdCaptured: 'session-id-captured',
  onPtyOutput: 'pty-output',
  onPtyExit: 'pty-exit',
  onDevServerEvent: 'dev-server-event',
  onDevServerError: 'dev-server-error',
  onCheckpoint: 'checkpoint',
}

const SPAWN_ARGS = { workstreamId: 'ws', sessionId: 's', agentCli: 'claude', worktreePath: '/w', prompt: 'hi' }
const SPAWN_ARGS_FULL = { ...SPAWN_ARGS, env: {}, continueSession: false }
const TERMINAL_AGENT = { workstreamId: 'ws', agentCli: 'codex', worktreePath: '/w', env: { A: 'b' } }
const PTY_COMMAND = { sessionKey: 'k', program: 'sh', args: [], cwd: '/w' }

// Methods that take one request object, named as their command's arguments, for the command.
const REQUEST_METHODS: Record<string, string> = {
  spawnAgent: 'spawn_agent',
  spawnTerminalAgent: 'spawn_terminal_agent',
  resumeTerminalAgent: 'resume_terminal_agent',
  ptySpawnCommand: 'pty_spawn_command',
}

type AnyMethod = (...args: unknown[]) => Promise<unknown>
const loadApi = () => freshImport(() => import('./api'))

afterEach(removeFakeShell)

describe.skipIf(!TABLE)('api against the command table of the back end', () => {
  const rows = TABLE ?? []

  /** A request object holding the given arguments of a row. */
  const requestOf = (args: Array<{ name: string }>, value: (name: string, i: number) => unknown) =>
    Object.fromEntries(args.map((a, i) => [a.name, value(a.name, i)]))

  /** What each method sends when given distinct values for all its parameters (or request fields). */
  async function probe() {
    const fake = installFakeShell()
    const api = (await loadApi()).api as unknown as Record<string, AnyMethod>
    const sent = new Map<string, { method: string; keys: string[]; values: unknown[] }>()
    for (const [method, fn] of Object.entries(api)) {
      const row = rows.find((r) => r.name === REQUEST_METHODS[method])
      const values = row
        ? [requestOf(row.args, (_, i) => `${method}-${i}`)]
        : Array.from({ length: fn.length }, (_, i) => `${method}-${i}`)
      await fn(...values)
      const [command, args] = fake.invoke.mock.calls.at(-1) ?? []
      expect(sent.has(String(command)), `${method} sends the command of another method`).toBe(false)
      sent.set(String(command), { method, keys: Object.keys(args ?? {}), values: Object.values(args ?? {}) })
    }
    return { sent, fake, api }
  }

  it('every row has its method and every method its row', async () => {
    const { sent } = await probe()
    expect([...sent.keys()].sort()).toEqual(rows.map((r) => r.name).sort())
  })

  it("each method sends its row's arguments under their names, in order, its own values unchanged", async () => {
    const { sent } = await probe()
    for (const row of rows) {
      const got = sent.get(row.name)
      if (!got) continue
      expect(got.keys, row.name).toEqual(row.args.map((a) => a.name))
      got.values.forEach((value, i) => expect(value, `${row.name} ${row.args[i]?.name}`).toBe(`${got.method}-${i}`))
    }
  })

  it('an optional argument left out is still sent: as null or its default, never as a missing key', async () => {
    const { sent, fake, api } = await probe()
    for (const row of rows.filter((r) => r.args.some((a) => isOptional(a.type)))) {
      const required = row.args.findIndex((a) => isOptional(a.type))
      const method = sent.get(row.name)!.method
      const given = row.args.slice(0, required)
      await api[method]!(...(REQUEST_METHODS[method] ? [requestOf(given, (name) => name)] : given.map((a) => a.name)))
      const args = fake.invoke.mock.calls.at(-1)?.[1] as Record<string, unknown>
      for (const arg of row.args.filter((a) => isOptional(a.type))) {
        expect(args[arg.name], `${row.name} ${arg.name}`).not.toBeUndefined()
      }
    }
  })
})

describe('api inside the desktop shell', () => {
  let fake: FakeShell
  const sent = () => fake.invoke.mock.calls.at(-1)

  async function shellApi() {
    fake = installFakeShell()
    return (await loadApi()).api as unknown as Record<string, AnyMethod>
  }

  it.each([
    ['gitStashPush', ['/w'], { worktreePath: '/w', message: null }],
    ['gitStashPush', ['/w', null], { worktreePath: '/w', message: null }],
    ['gitStashPush', ['/w', ''], { worktreePath: '/w', message: '' }],
    ['getFileDiff', ['/w', 'a.txt'], { worktreePath: '/w', filePath: 'a.txt', diffMode: null }],
    ['searchInFiles', ['/w', 'q', 0], { path: '/w', query: 'q', maxResults: 0 }],
    ['getDevServerErrors', [], { projectId: null, severity: null, sinceMinutes: null }],
    ['gitCheckpoint', ['/w', ''], { worktreePath: '/w', message: '' }],
    ['ptySpawnCommand', [PTY_COMMAND], { ...PTY_COMMAND, cols: 80, rows: 24 }],
    ['ptySpawnCommand', [{ ...PTY_COMMAND, cols: null, rows: null }], { ...PTY_COMMAND, cols: 80, rows: 24 }],
    ['ptySpawnCommand', [{ ...PTY_COMMAND, cols: 120, rows: 0 }], { ...PTY_COMMAND, cols: 120, rows: 0 }],
    ['spawnTerminalAgent', [TERMINAL_AGENT], { ...TERMINAL_AGENT, model: null }],
    [
      'resumeTerminalAgent',
      [{ ...TERMINAL_AGENT, cliSessionId: 'c', model: 'm' }],
      { ...TERMINAL_AGENT, cliSessionId: 'c', model: 'm' },
    ],
    ['fetchProviderModels', ['openai', ''], { provider: 'openai', apiKey: '', awsProfile: null, awsRegion: null }],
    ['resolveIdentityEnv', ['i', 'claude'], { identityId: 'i', agentCli: 'claude', credentialId: null }],
    // contextFiles: only a missing list becomes empty; an explicit null is sent as null.
    ['spawnAgent', [SPAWN_ARGS_FULL], { ...SPAWN_ARGS_FULL, contextFiles: [], model: null, effort: null }],
    [
      'spawnAgent',
      [{ ...SPAWN_ARGS_FULL, contextFiles: null, model: '', effort: null }],
      { ...SPAWN_ARGS_FULL, contextFiles: null, model: '', effort: null },
    ],
    ['healthCheck', [], {}],
    ['ptyListSessions', [], {}],
  ] as const)('%s(%j) fills in the defaults', async (method, args, expected) => {
    const api = await shellApi()
    await api[method]!(...args)
    expect(sent()?.[1]).toStrictEqual(expected)
  })

  it('resolves with the answer and rejects with the back end message, adding nothing', async () => {
    const api = await shellApi()
    fake.answers.set('git_current_branch', { ok: 'main' })
    fake.answers.set('git_stage_file', { err: 'Worktree path does not exist: /missing' })
    await expect(api.gitCurrentBranch!('/r')).resolves.toBe('main')
    await expect(api.gitStageFile!('/missing', 'a.txt')).rejects.toBe('Worktree path does not exist: /missing')
  })

  it('each event method subscribes to its event and hands over the payload', async () => {
    fake = installFakeShell()
    const { events } = await loadApi()
    expect(Object.keys(events).sort()).toEqual(Object.keys(EVENTS).sort())
    for (const [method, event] of Object.entries(EVENTS)) {
      const handler = vi.fn()
      const unlisten = await (events as Record<string, (h: (p: unknown) => void) => Promise<() => void>>)[method]!(
        handler,
      )
      fake.emit(event, { from: event })
      unlisten()
      fake.emit(event, { from: 'after' })
      expect(handler, method).toHaveBeenCalledExactlyOnceWith({ from: event })
    }
  })
})

describe('api outside the desktop shell', () => {
  it('healthCheck resolves to undefined after one warning; onPtyOutput never calls its handler', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { api, events } = await loadApi()
    await expect(api.healthCheck()).resolves.toBeUndefined()
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0]?.[0])).toContain('health_check')
    const handler = vi.fn()
    const unlisten = await events.onPtyOutput(handler)
    expect(unlisten()).toBeUndefined()
    expect(handler).not.toHaveBeenCalled()
  })
})
