import { describe, expect, it, vi } from 'vitest'
import type { SessionEvent } from '../shell/answers'
import { exitCodeOf, routeToWorkstream, statusFromEvent, type WorkstreamSink } from './sessionEventRouting'

const event = (
  eventType: SessionEvent['eventType'],
  content: string,
  extra: Partial<SessionEvent> = {},
): SessionEvent => ({
  id: 'e',
  sessionId: 's1',
  eventType,
  content,
  timestamp: 1,
  ...extra,
})

/** A sink that records each call as one line, and a thinking buffer like the chat store's. */
function recordingSink(owners: Record<string, string> = { s1: 'w1' }) {
  const calls: string[] = []
  const thinking = new Map<string, string>()
  const sink: WorkstreamSink = {
    ownerOf: (sessionId) => (owners[sessionId] ? { id: owners[sessionId]!, worktreePath: '/r/wt' } : undefined),
    appendThinking: (id, text) => void thinking.set(id, (thinking.get(id) ?? '') + text),
    clearThinking: (id) => {
      if (thinking.get(id)) calls.push(`thinking message: ${thinking.get(id)}`)
      thinking.delete(id)
    },
    appendText: (_, text) => void calls.push(`text: ${text}`),
    addMessage: (_, m) =>
      void calls.push(
        `${m.type}: ${m.content}${m.toolName ? ` [${m.toolName}]` : ''}${m.filePath ? ` @${m.filePath}` : ''}`,
      ),
    pushActivity: (_, action) => void calls.push(`activity: ${action}`),
    setStatus: (_, status) => void calls.push(`status: ${status}`),
  }
  return { sink, calls, thinking }
}

describe('statuses from session events', () => {
  it.each([
    ['status', 'started', 'running'],
    ['status', 'exited:0', 'complete'],
    ['status', 'exited: 0', 'complete'],
    ['status', 'exited:1', 'error'],
    ['error', 'exited:2', 'error'],
    ['status', 'exited:-1', 'error'],
    ['status', 'exited:', 'error'],
    ['status', 'exited:killed', 'error'],
    ['status', 'Session initialized', null],
    ['status', 'result: Cost: $0.01', null],
    ['output', 'started', null],
  ] as const)('%s "%s" -> %s', (kind, content, status) => {
    expect(statusFromEvent({ eventType: kind, content })).toBe(status)
  })

  it('reads the exit code up to a next colon', () => {
    expect([exitCodeOf('exited:0:extra'), exitCodeOf('exited:12'), exitCodeOf('exited')]).toEqual([0, 12, -1])
  })
})

describe('routing to a workstream', () => {
  it('closes thinking before text, tools and the end, and ends a failed run as an error', () => {
    const { sink, calls } = recordingSink()
    for (const e of [
      event('status', 'started'),
      event('thinking', 'Let me '),
      event('thinking', 'look.'),
      event('output', 'Found it.'),
      event('thinking', 'Now edit.'),
      event('tool_call', 'src/a.ts', { toolName: 'Edit' }),
      event('file_change', 'Edit', { filePath: '/r/wt/src/a.ts' }),
      event('thinking', 'Oops'),
      // A failed run's exit comes as an error event: it must still end the run.
      event('error', 'exited:2'),
    ]) {
      expect(routeToWorkstream(e, sink)).toBe(true)
    }
    expect(calls).toEqual([
      'status: active',
      'thinking message: Let me look.',
      'text: Found it.',
      'thinking message: Now edit.',
      'tool: src/a.ts [Edit]',
      'activity: Used Edit',
      'file_change: Edit @src/a.ts',
      'activity: Edit /r/wt/src/a.ts',
      'thinking message: Oops',
      'error: exited:2',
      'activity: Error occurred',
      'status: error',
      'activity: Exited with error',
    ])
  })

  it('the exit of a run the user stopped reads as stopped, not as an error', () => {
    const { sink, calls } = recordingSink({ s1: 'w1', s2: 'w1' })
    sink.wasStopped = (sessionId) => sessionId === 's1'
    routeToWorkstream(event('thinking', 'Half way'), sink)
    // claude ends with 1 when stopped, codex and opencode by the signal (-1); a failed exit comes as an error.
    for (const content of ['exited:1', 'exited:-1']) routeToWorkstream(event('error', content), sink)
    expect(calls).toEqual(['thinking message: Half way', 'status: Stopped', 'status: Stopped'])
    // Another run of the same workstream that fails on its own is still an error.
    calls.length = 0
    routeToWorkstream(event('error', 'exited:1', { sessionId: 's2' }), sink)
    expect(calls).toEqual([
      'error: exited:1',
      'activity: Error occurred',
      'status: error',
      'activity: Exited with error',
    ])
  })

  it('a result shows its text and completes; the exit that follows keeps it complete', () => {
    const { sink, calls } = recordingSink()
    routeToWorkstream(event('status', 'result: Cost: $0.0123'), sink)
    routeToWorkstream(event('status', 'exited:0'), sink)
    expect(calls).toEqual(['status: Cost: $0.0123', 'status: complete', 'status: complete', 'activity: Completed'])
  })

  it.each([
    ['a tool without a name shows its content as the name', event('tool_call', 'ls -la'), 'tool: ls -la [ls -la]'],
    [
      'a question with readable JSON',
      event('tool_call', '{"questions":[{"question":"Which?","options":[{"label":"A"}]}]}', {
        toolName: 'AskUserQuestion',
      }),
      'question: {"questions":[{"question":"Which?","options":[{"label":"A"}]}]} [AskUserQuestion]',
    ],
    [
      'a question that is no JSON stays a tool message',
      event('tool_call', '{oops', { toolName: 'AskUserQuestion' }),
      'tool: {oops [AskUserQuestion]',
    ],
    ['an error', event('error', 'rate limited'), 'error: rate limited'],
  ])('%s', (_, e, first) => {
    const { sink, calls } = recordingSink()
    routeToWorkstream(e, sink)
    expect(calls[0]).toBe(first)
  })

  it('hands the actions of a workstream with an identity to learning mode, and flushes them at its exit', () => {
    const queued: string[] = []
    const withIdentity = recordingSink()
    const sink: WorkstreamSink = {
      ...withIdentity.sink,
      ownerOf: () => ({ id: 'w1', worktreePath: '/r/wt', identityId: 'i1' }),
      queueAction: (id, identity, a) =>
        void queued.push(
          `${id}/${identity} ${a.eventType} ${a.toolName ?? ''}${a.filePath ?? ''} ${a.content.length} @${a.timestamp}`,
        ),
      flushActions: (id, identity) => void queued.push(`flush ${id}/${identity}`),
    }
    routeToWorkstream(event('tool_call', 'x'.repeat(400), { toolName: 'Bash', timestamp: 7 }), sink)
    routeToWorkstream(event('file_change', 'Edit', { filePath: '/r/wt/src/a.ts', timestamp: 8 }), sink)
    routeToWorkstream(event('file_change', 'Edit', { filePath: '/elsewhere/b.ts', timestamp: 9 }), sink)
    routeToWorkstream(event('status', 'exited:0'), sink)
    expect(queued).toEqual([
      'w1/i1 tool_call Bash 300 @7',
      'w1/i1 file_change src/a.ts 4 @8',
      'w1/i1 file_change /elsewhere/b.ts 4 @9',
      'flush w1/i1',
    ])

    // Without an identity nothing is queued, but the exit still flushes.
    queued.length = 0
    const bare = { ...sink, ownerOf: () => ({ id: 'w2', worktreePath: '/r/wt' }) }
    routeToWorkstream(event('tool_call', 'ls', { toolName: 'Bash' }), bare)
    routeToWorkstream(event('status', 'exited:1'), bare)
    expect(queued).toEqual(['flush w2/undefined'])
  })

  it('"Session initialized" and events of an unknown session change nothing', () => {
    const { sink, calls } = recordingSink()
    expect(routeToWorkstream(event('status', 'Session initialized'), sink)).toBe(true)
    expect(routeToWorkstream(event('output', 'late', { sessionId: 'old' }), sink)).toBe(false)
    expect(calls).toEqual([])
  })
})

describe('the agents store', () => {
  const chatWorkstream = (id: string) =>
    ({
      id,
      projectId: 'p',
      name: id,
      status: 'paused',
      agentCli: 'claude',
      mode: 'chat',
      isolationMode: 'worktree',
    }) as const

  /** The agents store over a fake shell, with the workstream stores it routes to. */
  async function agentStores() {
    const { installFakeShell, removeFakeShell } = await import('../shell/testing/fakeShell')
    const { freshPinia } = await import('./testing/storeHarness')
    const fake = installFakeShell()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await freshPinia()
    const { useAgentsStore } = await import('./agents')
    const { useWorkstreamRecordsStore } = await import('./workstreams/workstreamRecords')
    const { useWorkstreamSessionsStore } = await import('./workstreams/workstreamSessions')
    return {
      fake,
      warn,
      removeFakeShell,
      records: useWorkstreamRecordsStore(),
      sessions: useWorkstreamSessionsStore(),
      agents: useAgentsStore(),
    }
  }

  it('listens once, keeps every event, and moves the owning workstream and its session', async () => {
    const { fake, warn, removeFakeShell, records, sessions, agents } = await agentStores()
    try {
      records.workstreams = [chatWorkstream('w1')]
      sessions.sessionByWorkstream = { w1: 's1' }
      await agents.startListening()
      await agents.startListening()
      expect(fake.listeners('session-event')).toBe(1)

      fake.emit('session-event', event('status', 'started'))
      await vi.waitFor(() => expect(records.workstreams[0]!.status).toBe('active'))
      expect(agents.statusBySession).toEqual({ s1: 'running' })
      fake.emit('session-event', event('error', 'exited:2'))
      await vi.waitFor(() => expect(records.workstreams[0]!.status).toBe('error'))
      expect(agents.statusBySession).toEqual({ s1: 'error' })

      fake.emit('session-event', event('output', 'stray', { sessionId: 'gone' }))
      agents.flushEvents()
      expect(agents.statusBySession.gone).toBeUndefined()
      // Events, owned or stray, are debug chatter: the console hears of them only with the switch on.
      const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
      localStorage.setItem('velquist:debug', '1')
      fake.emit('session-event', event('output', 'traced'))
      fake.emit('session-event', event('output', 'stray', { sessionId: 'gone' }))
      // Handled together at the next frame, in the order they came.
      expect(debug).not.toHaveBeenCalled()
      agents.flushEvents()
      localStorage.removeItem('velquist:debug')
      fake.emit('session-event', event('output', 'quiet'))
      agents.flushEvents()
      expect(debug.mock.calls).toEqual([
        ['[agent-event]', 'output', 's1', 'traced'],
        ['[agent-event]', 'output', 'gone', 'stray'],
        ['[agent-event] no owner for session', 'gone'],
      ])

      // The session's owner follows new runs and the list: s1 passes to w2, and to the first in list
      // order when two name it.
      records.workstreams.push(chatWorkstream('w2'))
      sessions.sessionByWorkstream = { w1: 's3', w2: 's1' }
      fake.emit('session-event', event('status', 'started'))
      await vi.waitFor(() => expect(records.find('w2')!.status).toBe('active'))
      expect(records.find('w1')!.status).toBe('error')
      sessions.sessionByWorkstream = { w1: 's1', w2: 's1' }
      fake.emit('session-event', event('status', 'started'))
      await vi.waitFor(() => expect(records.find('w1')!.status).toBe('active'))
      expect(records.find('w2')!.status).toBe('active')
      expect(warn).not.toHaveBeenCalled()
    } finally {
      removeFakeShell()
    }
  })

  it('keeps the status of the sessions that still have an owner only, however many runs came before', async () => {
    // The status writes find no database here: their warnings are not this test's concern.
    const { fake, removeFakeShell, records, sessions, agents } = await agentStores()
    try {
      records.workstreams = [chatWorkstream('w1'), chatWorkstream('w2')]
      await agents.startListening()
      // w2 ran once and is done; w1 loops, a new session each run, as a follow-up gives it.
      sessions.setHeadless('w2', 'idle')
      fake.emit('session-event', event('status', 'started', { sessionId: 'idle' }))
      fake.emit('session-event', event('status', 'exited:0', { sessionId: 'idle' }))
      for (let run = 1; run <= 30; run++) {
        sessions.setHeadless('w1', `run${run}`)
        fake.emit('session-event', event('status', 'started', { sessionId: `run${run}` }))
        agents.flushEvents()
        fake.emit('session-event', event('status', run === 30 ? 'exited:1' : 'exited:0', { sessionId: `run${run}` }))
        agents.flushEvents()
      }
      expect(agents.statusBySession).toEqual({ idle: 'complete', run30: 'error' })
      // A run the user stopped leaves no owner: its status goes with the next run's.
      await sessions.stopHeadless('w1')
      sessions.setHeadless('w1', 'next')
      fake.emit('session-event', event('status', 'started', { sessionId: 'next' }))
      agents.flushEvents()
      expect(agents.statusBySession).toEqual({ idle: 'complete', next: 'running' })
    } finally {
      vi.restoreAllMocks()
      removeFakeShell()
    }
  })
})

describe('the frame batch', () => {
  it('after a run, waits out the gap before asking for a frame; after a pause, asks at once', async () => {
    const { frameBatch } = await import('./agents')
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] })
    const frames = new Map<number, FrameRequestCallback>()
    const nextFrame = () => [...frames.values()].forEach((f) => f(0))
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.set(frames.size + 1, f).size)
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
    try {
      const handled: string[][] = []
      const batch = frameBatch<string>((items) => void handled.push(items), 100, 50)
      batch.add('a')
      nextFrame()
      vi.advanceTimersByTime(10)
      batch.add('b')
      batch.add('c')
      expect(frames.size).toBe(0)
      vi.advanceTimersByTime(39)
      expect(frames.size).toBe(0)
      vi.advanceTimersByTime(1)
      nextFrame()
      expect(handled).toEqual([['a'], ['b', 'c']])
      vi.advanceTimersByTime(200)
      batch.add('d')
      expect(frames.size).toBe(1)
      nextFrame()
      expect(handled).toEqual([['a'], ['b', 'c'], ['d']])
      // What waits out the gap is handled at once when asked for.
      batch.add('e')
      batch.flush()
      expect(handled.at(-1)).toEqual(['e'])
      vi.runAllTimers()
      nextFrame()
      expect(handled).toHaveLength(4)
    } finally {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })

  // A visible page is served by its frames alone; a hidden one, which gets none, by the timer.
  it.each([
    ['visible', 'visible', 'frame'],
    ['hidden from the start', 'hidden', 'timer'],
    ['hidden while it waits', 'hides', 'timer'],
  ] as const)('%s: handled by the %s', async (_, page, by) => {
    const { frameBatch } = await import('./agents')
    vi.useFakeTimers()
    const frames = new Map<number, FrameRequestCallback>()
    const nextFrame = () => [...frames.values()].forEach((f) => f(0))
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.set(frames.size + 1, f).size)
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
    let state: DocumentVisibilityState = page === 'hidden' ? 'hidden' : 'visible'
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state)
    try {
      const handled: string[][] = []
      const batch = frameBatch<string>((items) => void handled.push(items), 100)
      batch.add('a')
      batch.add('b')
      if (page === 'hides') {
        state = 'hidden'
        document.dispatchEvent(new Event('visibilitychange'))
      }
      expect(vi.getTimerCount()).toBe(by === 'timer' ? 1 : 0)
      if (by === 'timer') vi.advanceTimersByTime(100)
      else nextFrame()
      expect(handled).toEqual([['a', 'b']])
      // The other way of the two finds nothing left to do.
      nextFrame()
      vi.runAllTimers()
      expect(handled).toEqual([['a', 'b']])
    } finally {
      visibility.mockRestore()
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })
})
