import { afterEach, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { freshPinia } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.answers.set('plugin:path|resolve_directory', { ok: '/home/dev' })
})
afterEach(() => vi.useRealTimers())

const NOW = 1_800_000_000_000
const calls = (name: string) =>
  shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a as Record<string, unknown>)
const sessionRow = (id: string) => shell.query('SELECT * FROM scratch_sessions WHERE id = $1', [id])[0]
const messageRows = (id: string) =>
  shell.query<{ type: string; content: string; created_at: number }>(
    'SELECT type, content, created_at FROM scratch_messages WHERE session_id = $1 ORDER BY id',
    [id],
  )

async function stores() {
  await freshPinia()
  const scratch = (await import('./scratch')).useScratchStore()
  const agents = (await import('./agents')).useAgentsStore()
  return { scratch, agents }
}

const event = (sessionId: string, eventType: string, content: string, extra: Record<string, unknown> = {}) => ({
  id: 'e',
  sessionId,
  eventType,
  content,
  timestamp: NOW,
  ...extra,
})

describe('starting a scratch session', () => {
  it('runs in the home folder with the model left out, titles a long prompt, and routes events sent while it starts', async () => {
    const { scratch, agents } = await stores()
    await agents.startListening()
    const prompt = 'x'.repeat(61)
    // The agent's first words arrive before the spawn call answers.
    const spawn = vi.fn((args: Record<string, unknown>) => {
      shell.emit('session-event', event(String(args.sessionId), 'output', 'hello from the agent'))
    })
    const answer = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation(async (name, args) => {
      if (name === 'spawn_agent') spawn(args as Record<string, unknown>)
      return answer(name, args)
    })

    const id = await scratch.createAndSpawn(prompt, 'claude', '')
    expect(scratch.activeSessionId).toBe(id)
    expect(sessionRow(id)).toMatchObject({
      title: `${'x'.repeat(60)}...`,
      prompt,
      model: 'default',
      cwd: '/home/dev',
      status: 'running',
      identity_id: null,
      project_id: null,
    })
    const [sent] = calls('spawn_agent')
    expect(sent).toMatchObject({
      workstreamId: id,
      worktreePath: '/home/dev',
      continueSession: false,
      model: null,
      contextFiles: [],
    })
    expect(sent!.sessionId).toBe(scratch.getAgentSessionId(id))
    agents.flushEvents()
    expect(scratch.activeMessages).toEqual([expect.objectContaining({ type: 'text', content: 'hello from the agent' })])
    expect(scratch.activeProcessing).toBe(false)
  })

  it('a title of 60 characters stays whole and a chosen model and project folder are used', async () => {
    const { scratch } = await stores()
    shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
    const id = await scratch.createAndSpawn('y'.repeat(60), 'codex', 'gpt-5', null, 'p', '/r/shop', ['/tmp/a.png'])
    expect(sessionRow(id)).toMatchObject({ title: 'y'.repeat(60), model: 'gpt-5', cwd: '/r/shop', project_id: 'p' })
    expect(calls('spawn_agent')[0]).toMatchObject({
      agentCli: 'codex',
      model: 'gpt-5',
      worktreePath: '/r/shop',
      contextFiles: ['/tmp/a.png'],
    })
  })

  it('a failed start shows its error once, ends the row as "error" and stays the active session', async () => {
    const { scratch, agents } = await stores()
    await agents.startListening()
    const answer = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation(async (name, args) => {
      if (name !== 'spawn_agent') return answer(name, args)
      // The back end reports the failure as an event and as the call's answer.
      shell.emit(
        'session-event',
        event(String((args as { sessionId: string }).sessionId), 'error', 'Cannot find claude: not on PATH'),
      )
      throw 'Cannot find claude: not on PATH'
    })
    const id = await scratch.createAndSpawn('hello', 'claude', '')
    expect(scratch.activeSessionId).toBe(id)
    expect(scratch.spawning).toBe(false)
    expect(scratch.activeMessages).toEqual([
      expect.objectContaining({ type: 'error', content: 'Cannot find claude: not on PATH' }),
    ])
    expect(sessionRow(id)).toMatchObject({ status: 'error' })
    expect(sessionRow(id)!.ended_at).not.toBeNull()
    expect(scratch.sessions.map((s) => [s.id, s.status])).toEqual([[id, 'error']])
    await vi.waitFor(() => expect(messageRows(id).map((r) => r.type)).toEqual(['error']))
  })
})

describe('messages are kept and read back', () => {
  const later = (ms: number) => vi.advanceTimersByTimeAsync(ms)

  it('a reply in chunks with pauses keeps one row with its first time; a tool call between replies keeps order', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const { scratch } = await stores()
    const id = await scratch.createAndSpawn('hello', 'claude', '')
    scratch.appendText(id, 'Hello')
    await later(600)
    scratch.appendText(id, ', world')
    await later(300)
    scratch.appendText(id, '!')
    await later(200)
    scratch.addMessage(id, { type: 'tool', content: 'ls', toolName: 'Bash' })
    await later(1000)
    scratch.appendText(id, 'Done.')
    await later(600)
    expect(messageRows(id)).toEqual([
      { type: 'text', content: 'Hello, world!', created_at: NOW },
      { type: 'tool', content: 'ls', created_at: NOW + 1100 },
      { type: 'text', content: 'Done.', created_at: NOW + 2100 },
    ])

    const reopened = (await stores()).scratch
    await reopened.loadSessions()
    reopened.activeSessionId = id
    await vi.waitFor(() => expect(reopened.activeMessages.length).toBe(3))
    expect(reopened.activeMessages.map((m) => m.content)).toEqual(['Hello, world!', 'ls', 'Done.'])
  })

  it('loading joins consecutive text rows and reads questions from their JSON', async () => {
    shell.query(
      "INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, status, started_at, cwd) VALUES ('s', 't', 'p', 'claude', 'default', 'complete', 1, '/h')",
    )
    const questions = [{ question: 'Which?', options: [{ label: 'A', description: '' }] }]
    for (const [type, content, q] of [
      ['text', 'Hel', null],
      ['text', 'lo', null],
      ['question', '{}', JSON.stringify(questions)],
    ])
      shell.query(
        'INSERT INTO scratch_messages (session_id, type, content, questions, created_at) VALUES ($1, $2, $3, $4, 5)',
        ['s', type, content, q],
      )
    const { scratch } = await stores()
    await scratch.loadMessages('s')
    await scratch.loadMessages('s')
    expect(scratch.messagesBySession.s).toEqual([
      expect.objectContaining({ type: 'text', content: 'Hello' }),
      expect.objectContaining({ type: 'question', questions }),
    ])
  })
})

describe('follow-ups, status and deletion', () => {
  async function started() {
    const s = await stores()
    await s.agents.startListening()
    const id = await s.scratch.createAndSpawn('first', 'claude', 'default')
    return { ...s, id, first: s.scratch.getAgentSessionId(id)! }
  }

  it('a follow-up stops the previous run before it starts the next, in the same folder, continuing', async () => {
    const { scratch, id, first } = await started()
    await scratch.sendFollowUp(id, 'and then?')
    const order = shell.invoke.mock.calls.map(([n]) => n).filter((n) => n === 'kill_agent' || n === 'spawn_agent')
    expect(order).toEqual(['spawn_agent', 'kill_agent', 'spawn_agent'])
    expect(calls('kill_agent')).toEqual([{ sessionId: first }])
    const second = calls('spawn_agent')[1]!
    expect(second).toMatchObject({
      workstreamId: id,
      worktreePath: '/home/dev',
      continueSession: true,
      prompt: 'and then?',
      model: null,
    })
    expect(second.sessionId).not.toBe(first)
    expect(scratch.activeMessages.at(-1)).toMatchObject({ type: 'status', content: '> and then?' })
    expect(scratch.activeProcessing).toBe(true)
    // The stopped run's last words reach no one.
    shell.emit('session-event', event(first, 'output', 'late'))
    expect(scratch.activeMessages.map((m) => m.content)).not.toContain('late')
  })

  it('a run that cannot be stopped starts nothing and stays the session', async () => {
    const { scratch, id, first } = await started()
    shell.answers.set('kill_agent', { err: 'PTY session busy' })
    await expect(scratch.sendFollowUp(id, 'again')).rejects.toThrow(/could not be stopped: PTY session busy/)
    expect(calls('spawn_agent')).toHaveLength(1)
    expect(scratch.getAgentSessionId(id)).toBe(first)
  })

  it('a follow-up of an unknown session throws and a failed spawn clears the waiting mark', async () => {
    const { scratch, id } = await started()
    await expect(scratch.sendFollowUp('nope', 'x')).rejects.toMatchObject({
      name: 'FailureError',
      message: 'Session not found or has no working directory',
    })
    shell.answers.set('spawn_agent', { err: 'spawn failed' })
    await expect(scratch.sendFollowUp(id, 'again')).rejects.toBe('spawn failed')
    expect(scratch.activeProcessing).toBe(false)
    expect(scratch.activeMessages.at(-1)).toMatchObject({ content: '> again' })
  })

  it('events end the run: file changes keep their full path, a result shows its text, the exit sets the status', async () => {
    const { scratch, id, first } = await started()
    for (const e of [
      event(first, 'thinking', 'Let me see.'),
      event(first, 'output', 'Editing a.ts'),
      event(first, 'file_change', 'Edit', { filePath: '/home/dev/src/a.ts' }),
      event(first, 'status', 'result: Cost: $0.01'),
      event(first, 'status', 'exited:0'),
    ])
      shell.emit('session-event', e)
    await vi.waitFor(() => expect(sessionRow(id)).toMatchObject({ status: 'complete' }))
    expect(sessionRow(id)!.ended_at).not.toBeNull()
    expect(scratch.activeMessages.map((m) => [m.type, m.filePath ?? m.content])).toEqual([
      ['thinking', 'Let me see.'],
      ['text', 'Editing a.ts'],
      ['file_change', '/home/dev/src/a.ts'],
      ['status', 'Cost: $0.01'],
    ])
    expect(scratch.activeSession?.status).toBe('complete')
  })

  it('deleting a running session stops its agent and removes it with its messages', async () => {
    const { scratch, id, first } = await started()
    scratch.addMessage(id, { type: 'tool', content: 'ls', toolName: 'Bash' })
    await vi.waitFor(() => expect(messageRows(id)).toHaveLength(1))
    await scratch.deleteSession(id)
    expect(calls('kill_agent')).toEqual([{ sessionId: first }])
    expect(calls('cleanup_attachment_temps')).toEqual([{ workstreamId: id }])
    expect(sessionRow(id)).toBeUndefined()
    expect(messageRows(id)).toEqual([])
    expect(scratch.activeSessionId).toBeNull()
    expect(scratch.sessions).toEqual([])
    expect(scratch.findByAgentSessionId(first)).toBeUndefined()
  })
})
