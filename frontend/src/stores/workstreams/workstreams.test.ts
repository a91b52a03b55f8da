import { afterEach, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
})
afterEach(() => vi.useRealTimers())

const NOW = 1_800_000_000_000
const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)
const row = (id: string) => shell.query('SELECT * FROM workstreams WHERE id = $1', [id])[0]
const messageRows = (id = 'w') =>
  shell.query<{ type: string; content: string; created_at: number }>(
    'SELECT type, content, created_at FROM workstream_messages WHERE workstream_id = $1 ORDER BY id',
    [id],
  )

function insertWorkstream(id: string, columns: Record<string, unknown>) {
  const all = { id, project_id: 'p', name: id, status: 'active', created_at: 1, updated_at: 1, ...columns }
  const names = Object.keys(all)
  shell.query(`INSERT INTO workstreams (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`, [
    ...Object.values(all),
  ])
}

async function stores() {
  await freshPinia()
  const projects = (await import('../projects')).useProjectsStore()
  const settings = (await import('../settings')).useSettingsStore()
  const workstreams = (await import('./workstreams')).useWorkstreamStore()
  const records = (await import('./workstreamRecords')).useWorkstreamRecordsStore()
  const panels = (await import('./workstreamPanels')).useWorkstreamPanelsStore()
  const chat = (await import('./workstreamChat')).useWorkstreamChatStore()
  const sessions = (await import('./workstreamSessions')).useWorkstreamSessionsStore()
  const activity = (await import('./workstreamActivity')).useWorkstreamActivityStore()
  await projects.load()
  projects.setActive('p')
  return { projects, settings, workstreams, records, panels, chat, sessions, activity }
}

describe('load reconciles the rows with what runs', () => {
  it('pauses active workstreams without a live terminal, naming a crash only when a heartbeat was left', async () => {
    insertWorkstream('crashed', { pty_session_id: 'pty-gone', last_heartbeat_at: NOW - 60_000 })
    insertWorkstream('clean', {})
    insertWorkstream('alive', { pty_session_id: 'pty-live', last_heartbeat_at: NOW })
    shell.answers.set('pty_list_sessions', { ok: ['pty-live'] })
    const { workstreams, records, sessions, activity } = await stores()
    // The reconciling lines are debug chatter: the console hears them with the debug switch on.
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    localStorage.setItem('velquist:debug', '1')
    try {
      await workstreams.load()
    } finally {
      localStorage.removeItem('velquist:debug')
    }

    const status = Object.fromEntries(records.workstreams.map((w) => [w.id, w.status]))
    expect(status).toEqual({ crashed: 'paused', clean: 'paused', alive: 'active' })
    expect(row('crashed')).toMatchObject({ status: 'paused', pty_session_id: null, last_heartbeat_at: null })
    expect(row('alive')).toMatchObject({ status: 'active', pty_session_id: 'pty-live' })
    expect(sessions.ptySessionByWorkstream).toEqual({ alive: 'pty-live' })
    expect(vi.mocked(console.warn)).not.toHaveBeenCalled()
    const warned = debug.mock.calls.map((c) => String(c[0]))
    expect(warned).toContain(
      '[load] reconciling orphaned active workstream: crashed (crashed) (crash detected — stale heartbeat)',
    )
    expect(warned).toContain('[load] reconciling orphaned active workstream: clean (clean) (clean shutdown)')
    expect(activity.activityLog.map((a) => [a.workstreamId, a.action])).toEqual([
      ['crashed', 'Paused: Velquist stopped while it ran (stale heartbeat)'],
    ])
  })

  it('archives complete work whose branch is merged and untouched for 300 s; younger or unmerged work stays', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW })
    const worktree = (slug: string) => ({
      worktree_path: `/r/shop/.velquist/worktrees/${slug}`,
      branch_name: `velquist/${slug}`,
    })
    insertWorkstream('old', { status: 'complete', updated_at: NOW - 300_000, ...worktree('old') })
    insertWorkstream('young', { status: 'complete', updated_at: NOW - 299_000, ...worktree('young') })
    insertWorkstream('unmerged', { status: 'complete', updated_at: 1, ...worktree('unmerged') })
    const answer = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation(async (name, args) =>
      name === 'git_branch_content_merged'
        ? (args as { branchName: string }).branchName === 'velquist/old'
        : answer(name, args),
    )
    const { workstreams, records } = await stores()
    await workstreams.load()

    expect(
      calls('git_branch_content_merged')
        .map((a) => (a as { branchName: string }).branchName)
        .sort(),
    ).toEqual(['velquist/old', 'velquist/unmerged'])
    expect(calls('git_branch_content_merged')[0]).toMatchObject({
      projectPath: expect.stringContaining('/.velquist/worktrees/'),
    })
    expect(row('old')).toMatchObject({ status: 'archived' })
    expect(calls('remove_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'old' }])
    expect([row('young')?.status, row('unmerged')?.status]).toEqual(['complete', 'complete'])

    // Each visit loads again: unmerged work is not asked again while nothing moved, but is after a
    // merge of this run or 300 s on (when the young one is due as well).
    const asked = () => calls('git_branch_content_merged').map((a) => (a as { branchName: string }).branchName)
    await workstreams.load()
    expect(asked()).toHaveLength(2)
    records.mergeVersion += 1
    await workstreams.load()
    expect(asked().slice(2)).toEqual(['velquist/unmerged'])
    vi.setSystemTime(NOW + 300_000)
    await workstreams.load()
    expect(asked().slice(3).sort()).toEqual(['velquist/unmerged', 'velquist/young'])
  })

  it.each([
    ['resumes', true],
    ['with auto-resume off leaves paused', false],
  ])('%s terminal workstreams that have a CLI session and a worktree', async (_, autoResume) => {
    insertWorkstream('t', {
      status: 'paused',
      mode: 'terminal',
      cli_session_id: 'cli-1',
      worktree_path: '/r/shop/.velquist/worktrees/t',
    })
    insertWorkstream('no-session', {
      status: 'paused',
      mode: 'terminal',
      worktree_path: '/r/shop/.velquist/worktrees/n',
    })
    shell.answers.set('resume_terminal_agent', { ok: 'pty-9' })
    const { workstreams, activity, settings } = await stores()
    settings.autoResumeTerminals = autoResume
    await workstreams.load()

    if (autoResume) {
      expect(calls('resume_terminal_agent')).toEqual([
        {
          workstreamId: 't',
          agentCli: 'claude',
          worktreePath: '/r/shop/.velquist/worktrees/t',
          cliSessionId: 'cli-1',
          env: {},
          model: null,
        },
      ])
      expect(row('t')).toMatchObject({ status: 'active', pty_session_id: 'pty-9' })
      expect(activity.activityLog[0]).toMatchObject({ workstreamId: 't', action: 'Session resumed automatically' })
    } else {
      expect(calls('resume_terminal_agent')).toEqual([])
      expect(row('t')).toMatchObject({ status: 'paused' })
    }
    expect(row('no-session')).toMatchObject({ status: 'paused' })
  })

  it('registers every open worktree for checkpoints, then starts the checkpoint loop', async () => {
    insertWorkstream('a', { status: 'paused', worktree_path: '/w/a', branch_name: 'velquist/a' })
    insertWorkstream('gone', { status: 'archived', worktree_path: '/w/gone', branch_name: 'velquist/gone' })
    insertWorkstream('main', { status: 'paused', isolation_mode: 'main' })
    const { workstreams } = await stores()
    await workstreams.load()
    expect(calls('checkpoint_register_worktree')).toEqual([{ workstreamId: 'a', worktreePath: '/w/a' }])
    const names = shell.invoke.mock.calls.map(([n]) => n)
    expect(names.lastIndexOf('checkpoint_start')).toBeGreaterThan(names.lastIndexOf('checkpoint_register_worktree'))
  })

  it('keeps what changed while its rows were being read: a run that ended, a workstream added or removed', async () => {
    insertWorkstream('ended', { status: 'active' })
    insertWorkstream('gone', { status: 'paused' })
    const { workstreams, records } = await stores()
    await workstreams.load()
    // The next read of the rows is answered only once the changes below are made.
    let answer!: () => void
    const held = new Promise<void>((resolve) => (answer = resolve))
    const plain = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation(async (name, args) => {
      const query = (args as { query?: string } | undefined)?.query ?? ''
      if (name !== 'plugin:sql|select' || !/FROM workstreams/.test(query)) return plain(name, args)
      const read = await plain(name, args)
      await held
      return read
    })
    const loading = workstreams.load()
    await vi.waitFor(() => expect(calls('plugin:sql|select').length).toBeGreaterThan(0))
    await records.updateStatus('ended', 'error')
    const added = { ...records.find('ended')!, id: 'new', name: 'new', status: 'complete' as const }
    records.addFirst(added)
    records.remove('gone')
    answer()
    await loading
    expect(records.find('ended')?.status).toBe('error')
    expect(row('ended')?.status).toBe('error')
    expect(records.find('new')?.status).toBe('complete')
    expect(records.find('gone')).toBeUndefined()
  })

  it('keeps the status asked for last when the back end answers two status changes out of order', async () => {
    insertWorkstream('w', { status: 'active' })
    const { workstreams, records } = await stores()
    await workstreams.load()
    // The back end runs calls side by side: the first status write is answered after the second
    // (or, when the second waits for it, a moment later).
    let release!: () => void
    const second = new Promise<void>((resolve) => (release = resolve))
    let writes = 0
    const plain = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation(async (name, args) => {
      const query = (args as { query?: string } | undefined)?.query ?? ''
      if (name !== 'plugin:sql|execute' || !/SET status/.test(query)) return plain(name, args)
      const answer = await plain(name, args)
      if (++writes === 1) await Promise.race([second, new Promise((resolve) => setTimeout(resolve, 50))])
      else release()
      return answer
    })
    // A run that starts and ends at once: "started", then its exit.
    await Promise.all([records.updateStatus('w', 'active'), records.updateStatus('w', 'error')])
    expect(records.find('w')?.status).toBe('error')
    expect(row('w')?.status).toBe('error')
  })

  it('two loads at once reconcile one after the other, never side by side', async () => {
    insertWorkstream('t', { status: 'paused', mode: 'terminal', cli_session_id: 'cli-1', worktree_path: '/w/t' })
    shell.answers.set('resume_terminal_agent', { ok: 'pty-9' })
    const { workstreams } = await stores()
    await Promise.all([workstreams.load(), workstreams.load(), workstreams.load()])
    expect(calls('resume_terminal_agent')).toHaveLength(1)
    expect(workstreams.loading).toBe(false)
  })
})

describe('chat persistence', () => {
  async function chatOf(id = 'w') {
    insertWorkstream(id, { status: 'paused' })
    const s = await stores()
    await s.workstreams.load()
    return s.chat
  }
  const later = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms)
  }

  it('a reply, a tool call and the next reply within 500 ms keep three rows in chat order', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const ws = await chatOf()
    ws.appendText('w', 'Looking at the cart.')
    await later(100)
    ws.addMessage('w', { type: 'tool_call', content: 'Read cart.ts', toolName: 'Read' })
    await later(100)
    ws.appendText('w', 'Found it.')
    await later(499)
    expect(messageRows().map((r) => r.content)).toEqual(['Looking at the cart.', 'Read cart.ts'])
    await later(1)
    expect(messageRows()).toEqual([
      { type: 'text', content: 'Looking at the cart.', created_at: NOW },
      { type: 'tool_call', content: 'Read cart.ts', created_at: NOW + 100 },
      { type: 'text', content: 'Found it.', created_at: NOW + 200 },
    ])
  })

  it('a reply that grows after its save rewrites its one row, and reads back once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const ws = await chatOf()
    ws.appendText('w', 'Hello')
    await later(500)
    ws.appendText('w', ', world')
    await later(300)
    ws.appendText('w', '!')
    await later(500)
    expect(messageRows()).toEqual([{ type: 'text', content: 'Hello, world!', created_at: NOW }])

    const { workstreams, panels } = await stores()
    await workstreams.load()
    panels.activePanel = { type: 'workstream', id: 'w' }
    await vi.waitFor(() => expect(panels.activeMessages.length).toBe(1))
    expect(panels.activeMessages[0]).toMatchObject({ type: 'text', content: 'Hello, world!' })
  })

  it('a message made earlier keeps its place after a reload, whenever its row was written', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const ws = await chatOf()
    ws.appendText('w', 'first')
    await later(400)
    ws.appendText('w', ' and more')
    await later(400)
    ws.clearThinking('w')
    ws.setThinking('w', 'pondering')
    ws.clearThinking('w')
    await later(1000)
    expect(messageRows().map((r) => [r.type, r.created_at])).toEqual([
      ['text', NOW],
      ['thinking', NOW + 800],
    ])
  })

  it('leaving the page writes the pending reply at once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const ws = await chatOf()
    ws.appendText('w', 'half a thought')
    window.dispatchEvent(new Event('pagehide'))
    await vi.waitFor(() => expect(messageRows().map((r) => r.content)).toEqual(['half a thought']))
  })

  it('stores two identical messages in a row once; a "> " status keeps the workstream processing', async () => {
    insertWorkstream('f', { status: 'complete', worktree_path: '/w/f', branch_name: 'velquist/f' })
    const ws = await chatOf()
    const panels = (await import('./workstreamPanels')).useWorkstreamPanelsStore()
    panels.activePanel = { type: 'workstream', id: 'f' }
    await (await import('./workstreamStarting')).useWorkstreamStartingStore().sendFollowUp('f', 'again')
    expect(panels.activeProcessing).toBe(true)
    ws.addMessage('f', { type: 'error', content: 'boom' })
    ws.addMessage('f', { type: 'error', content: 'boom' })
    expect(panels.activeProcessing).toBe(false)
    await vi.waitFor(() => expect(messageRows('f').map((r) => r.content)).toEqual(['> again', 'boom']))
  })
})

describe('events', () => {
  it('"pty-exit" pauses the terminal workstream it ends and ignores terminals no workstream owns', async () => {
    insertWorkstream('t', { mode: 'terminal', pty_session_id: 'pty-1' })
    shell.answers.set('pty_list_sessions', { ok: ['pty-1'] })
    const { workstreams, records, activity } = await stores()
    await workstreams.load()
    shell.emit('pty-exit', { sessionId: 'pty-other', exitCode: 0 })
    expect(records.workstreams[0]?.status).toBe('active')
    shell.emit('pty-exit', { sessionId: 'pty-1', exitCode: 0 })
    await vi.waitFor(() => expect(row('t')).toMatchObject({ status: 'paused', pty_session_id: null }))
    expect(records.workstreams[0]?.status).toBe('paused')
    expect(activity.activityLog.map((a) => a.action)).toEqual(['Terminal session ended'])
  })
})
