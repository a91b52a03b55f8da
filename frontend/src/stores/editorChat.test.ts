import { afterEach, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { freshPinia } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('q', 'blog', '/r/blog', 1, 1)")
})
afterEach(() => vi.useRealTimers())

const spawns = () =>
  shell.invoke.mock.calls
    .filter(([n]) => n === 'spawn_agent')
    .map(
      ([, a]) =>
        a as {
          workstreamId: string
          sessionId: string
          continueSession: boolean
          prompt: string
          worktreePath: string
        },
    )
const rows = (project = 'p') =>
  shell.query<{ type: string; content: string; created_at: number }>(
    'SELECT type, content, created_at FROM editor_messages WHERE project_id = $1 ORDER BY id',
    [project],
  )

async function editorChat() {
  await freshPinia()
  const projects = (await import('./projects')).useProjectsStore()
  await projects.load()
  const chat = (await import('./editorChat')).useEditorChatStore()
  return chat
}

describe('editor chat persistence', () => {
  it('stores every reply in one row with its whole text and the time it began', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'], now: 1_000 })
    const chat = await editorChat()
    chat.appendText('p', 'Hel')
    vi.advanceTimersByTime(200)
    chat.appendText('p', 'lo')
    await vi.advanceTimersByTimeAsync(600)
    await chat.flush('p')
    chat.appendText('p', ' world')
    await vi.advanceTimersByTimeAsync(600)
    await chat.flush('p')
    chat.addMessage('p', { type: 'tool', content: 'ls', toolName: 'Bash' })
    chat.appendText('p', 'Second reply')
    await vi.advanceTimersByTimeAsync(600)
    await chat.flush('p')

    expect(rows()).toEqual([
      { type: 'text', content: 'Hello world', created_at: 1_000 },
      { type: 'tool', content: 'ls', created_at: 2_400 },
      { type: 'text', content: 'Second reply', created_at: 2_400 },
    ])
  })

  it('loads once per run, joining text rows that follow each other; a repeated message is kept once', async () => {
    const insert = (type: string, content: string, at: number) =>
      shell.query('INSERT INTO editor_messages (project_id, type, content, created_at) VALUES ($1, $2, $3, $4)', [
        'p',
        type,
        content,
        at,
      ])
    insert('status', '> fix', 1)
    insert('text', 'Part one, ', 2)
    insert('text', 'part two', 3)
    // Line feeds cannot travel as parameters of the sqlite3 program.
    shell.query(
      "INSERT INTO editor_messages (project_id, type, content, created_at) VALUES ('p', 'question', 'Pick' || char(10) || 'red', 4)",
    )
    const chat = await editorChat()
    await chat.loadMessages('p')
    expect(chat.messagesForProject('p').map((m) => [m.type, m.content])).toEqual([
      ['status', '> fix'],
      ['text', 'Part one, part two'],
      ['question', 'Pick\nred'],
    ])
    insert('text', 'late row', 5)
    await chat.loadMessages('p')
    expect(chat.messagesForProject('p')).toHaveLength(3)

    chat.addMessage('p', { type: 'error', content: 'boom' })
    chat.addMessage('p', { type: 'error', content: 'boom' })
    await chat.flush('p')
    expect(rows().filter((r) => r.type === 'error')).toHaveLength(1)
  })

  it('clears a project: rows gone, a pending reply never written, and the next message still continues', async () => {
    const chat = await editorChat()
    await chat.sendMessage('p', '/r/shop', 'first', 'claude')
    chat.setStatus(spawns()[0]!.sessionId, 'complete')
    chat.appendText('p', 'unsaved reply')
    chat.clearHistory('p')
    await chat.flush('p')
    expect(rows()).toEqual([])
    expect(chat.messagesForProject('p')).toEqual([])

    await chat.sendMessage('p', '/r/shop', 'second', 'claude')
    expect(spawns().map((s) => s.continueSession)).toEqual([false, true])
    await chat.flush('p')
    expect(rows().map((r) => r.content)).toEqual(['> second'])
  })
})

describe('sending a message', () => {
  it('the first message of a run starts afresh even with stored messages; later ones continue, each with a new session', async () => {
    shell.query("INSERT INTO editor_messages (project_id, type, content) VALUES ('p', 'text', 'from yesterday')")
    const chat = await editorChat()
    await chat.loadMessages('p')
    await chat.sendMessage('p', '/r/shop', 'one', 'claude')
    await chat.sendMessage('p', '/r/shop', 'two', 'claude')
    const [first, second] = spawns()
    expect(first).toMatchObject({ workstreamId: 'p', worktreePath: '/r/shop', prompt: 'one', continueSession: false })
    expect(second).toMatchObject({ continueSession: true })
    expect(second!.sessionId).not.toBe(first!.sessionId)
    expect(chat.findProjectBySessionId(second!.sessionId)).toBe('p')
    expect(chat.findProjectBySessionId(first!.sessionId)).toBeUndefined()
  })

  it('stops the previous process before it starts another, and refuses when it cannot be stopped', async () => {
    const chat = await editorChat()
    await chat.sendMessage('p', '/r/shop', 'one', 'claude')
    const running = spawns()[0]!.sessionId
    await chat.sendMessage('p', '/r/shop', 'two', 'claude')
    const order = shell.invoke.mock.calls.map(([n, a]) => `${n}:${(a as { sessionId?: string })?.sessionId ?? ''}`)
    expect(order.indexOf(`kill_agent:${running}`)).toBeGreaterThan(-1)
    expect(order.indexOf(`kill_agent:${running}`)).toBeLessThan(order.indexOf(`spawn_agent:${spawns()[1]!.sessionId}`))

    // A finished run is not killed again.
    chat.setStatus(spawns()[1]!.sessionId, 'complete')
    shell.answers.set('kill_agent', { err: 'no such session' })
    await chat.sendMessage('p', '/r/shop', 'three', 'claude')
    expect(spawns()).toHaveLength(3)

    await chat.sendMessage('p', '/r/shop', 'four', 'claude')
    expect(spawns()).toHaveLength(3)
    expect(chat.messagesForProject('p').at(-1)).toMatchObject({
      type: 'error',
      content: expect.stringContaining('still running'),
    })
    expect(chat.findProjectBySessionId(spawns()[2]!.sessionId)).toBe('p')
  })

  it('a failed spawn shows one error and marks only its own chat as failed', async () => {
    const chat = await editorChat()
    await chat.sendMessage('q', '/r/blog', 'other', 'claude')
    shell.answers.set('spawn_agent', { err: 'claude not found' })
    await chat.sendMessage('p', '/r/shop', 'one', 'claude')
    chat.addMessage('p', { type: 'error', content: 'claude not found' })
    expect(chat.messagesForProject('p').filter((m) => m.type === 'error')).toHaveLength(1)
    expect(chat.sessions.p!.status).toBe('error')
    expect(chat.sessions.q!.status).toBe('running')
    expect(chat.spawning).toBe(false)
  })

  it('shares one thinking buffer: thinking is moved into the project whose output comes next', async () => {
    const chat = await editorChat()
    chat.appendThinking('pondering')
    chat.clearThinking('q')
    expect(chat.messagesForProject('q')).toMatchObject([{ type: 'thinking', content: 'pondering' }])
    expect(chat.thinkingText).toBe('')
  })
})

describe('undoing an agent edit', () => {
  const file = '/r/shop/src/a.ts'
  const edit = (before: string, after: string) => ({
    filePath: file,
    beforeContent: before,
    afterContent: after,
    timestamp: 1,
    sessionId: 's',
  })

  it('restores the recorded texts latest first, and does nothing without a record', async () => {
    const chat = await editorChat()
    chat.recordEdit(edit('v1', 'v2'))
    chat.recordEdit(edit('v2', 'v3'))
    shell.answers.set('read_text_file', { ok: 'v3' })
    expect(await chat.undoEdit(file)).toBe('restored')
    shell.answers.set('read_text_file', { ok: 'v2' })
    expect(await chat.undoEdit(file)).toBe('restored')
    expect(await chat.undoEdit(file)).toBe('none')
    const writes = shell.invoke.mock.calls.filter(([n]) => n === 'write_text_file').map(([, a]) => a)
    expect(writes).toEqual([
      { path: file, content: 'v2' },
      { path: file, content: 'v1' },
    ])
  })

  it('asks before it overwrites what was changed after the agent, and keeps the file when told so', async () => {
    const chat = await editorChat()
    chat.recordEdit(edit('before', 'agent text'))
    shell.answers.set('read_text_file', { ok: 'agent text, then the user typed' })
    const confirm = vi.fn(async () => false)
    expect(await chat.undoEdit(file, confirm)).toBe('kept')
    expect(await chat.undoEdit(file)).toBe('kept')
    expect(confirm).toHaveBeenCalledWith(file)
    expect(shell.invoke.mock.calls.some(([n]) => n === 'write_text_file')).toBe(false)

    confirm.mockResolvedValueOnce(true)
    expect(await chat.undoEdit(file, confirm)).toBe('restored')
    expect(chat.editHistory).toEqual([])
  })

  it('throws a failed write and keeps the record', async () => {
    const chat = await editorChat()
    chat.recordEdit(edit('before', 'after'))
    shell.answers.set('read_text_file', { ok: 'after' })
    shell.answers.set('write_text_file', { err: 'Failed to write /r/shop/src/a.ts: Permission denied' })
    await expect(chat.undoEdit(file)).rejects.toBe('Failed to write /r/shop/src/a.ts: Permission denied')
    expect(chat.editHistory).toHaveLength(1)
  })
})

describe('session events of an editor chat', () => {
  it('reach the project before any workstream, with paths relative to the project folder', async () => {
    const chat = await editorChat()
    const agents = (await import('./agents')).useAgentsStore()
    await chat.sendMessage('p', '/r/shop', 'add a count', 'claude')
    const sessionId = spawns()[0]!.sessionId
    const event = (eventType: string, content: string, extra = {}) =>
      agents.apply({ id: 'e', sessionId, eventType, content, timestamp: 1, ...extra } as never)
    event('status', 'started')
    event('thinking', 'Where is the cart?')
    event('output', 'Adding it.')
    event('file_change', 'Write', { filePath: '/r/shop/src/cart.ts' })
    event('status', 'result: $0.0021')
    event('status', 'exited:0')
    expect(
      chat.messagesForProject('p').map((m) => [m.type, m.filePath ? `${m.content} ${m.filePath}` : m.content]),
    ).toEqual([
      ['status', '> add a count'],
      ['thinking', 'Where is the cart?'],
      ['text', 'Adding it.'],
      ['file_change', 'Write src/cart.ts'],
      ['status', '$0.0021'],
    ])
    expect(chat.sessions.p!.status).toBe('complete')
    expect(agents.statusBySession[sessionId]).toBe('complete')
    expect(chat.processing).toBe(false)
  })
})
