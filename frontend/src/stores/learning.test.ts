import { afterEach, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { contextOf, parseTutorAnswer, personaPrompt, topicOf, type LearningAction } from './learningRules'
import { freshPinia } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.answers.set('create_tutor_folder', { ok: '/tmp/velquist-tutor-abc123' })
})
afterEach(() => vi.useRealTimers())

const NOW = 1_800_000_000_000
const change = (filePath: string): LearningAction => ({
  eventType: 'file_change',
  content: 'Edit',
  filePath,
  timestamp: NOW,
})
const tool = (toolName: string, content = ''): LearningAction => ({
  eventType: 'tool_call',
  content,
  toolName,
  timestamp: NOW,
})
const calls = (name: string) =>
  shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a as Record<string, unknown>)

async function learningStore(persona: 'maker' | 'expert' | 'explorer' = 'maker') {
  await freshPinia()
  const settings = (await import('./settings')).useSettingsStore()
  settings.learningPersona = persona
  return (await import('./learning')).useLearningStore()
}

/** The fake tutor: each spawn's session prints these events (after the call answers). */
function tutorSays(...events: Array<[string, string]>) {
  const answer = shell.invoke.getMockImplementation()!
  shell.invoke.mockImplementation(async (name, args) => {
    if (name === 'spawn_agent') {
      const sessionId = (args as { sessionId: string }).sessionId
      setTimeout(() => {
        for (const [eventType, content] of events)
          shell.emit('session-event', { id: 'e', sessionId, eventType, content, timestamp: NOW })
      }, 0)
    }
    return answer(name, args)
  })
}

describe('topics of a batch', () => {
  it.each([
    [
      'three TypeScript files',
      [change('src/a.ts'), change('src/b.ts'), change('src/c.ts')],
      'TypeScript: a.ts and 2 other files',
      'Your agent modified a.ts and 2 other files. Want to understand the changes?',
    ],
    [
      'two files without a label',
      [change('x/Makefile'), change('y/notes.txt')],
      'Changes to Makefile and notes.txt',
      'Your agent modified Makefile and notes.txt. Want to learn what happened?',
    ],
    [
      'a test file among others',
      [change('src/a.ts'), change('src/cart.spec.ts')],
      'Testing: cart.spec.ts',
      'Your agent wrote tests. Want to understand the testing approach?',
    ],
    [
      'a migration',
      [change('db/migrations/001_init.sql')],
      'Database migrations',
      'Your agent created a database migration. Want to learn how schema changes work?',
    ],
    [
      'reads and greps',
      [tool('Read', '/a'), tool('Grep', 'x'), tool('Read', '/b')],
      'Reading files, Searching code',
      'Your agent used reading files, searching code. Want to understand why?',
    ],
    [
      'a command',
      [tool('Read'), tool('Bash', `npm test ${'-'.repeat(80)}`)],
      `Command: npm test ${'-'.repeat(51)}`,
      'Your agent ran a terminal command. Want to know what it does?',
    ],
    [
      'an unknown tool keeps its name',
      [tool('WebFetch')],
      'WebFetch',
      'Your agent used webfetch. Want to understand why?',
    ],
    [
      'anything else',
      [{ eventType: 'output', content: 'hi', timestamp: NOW }],
      'Agent activity',
      'Your agent performed some actions. Want to learn what happened?',
    ],
  ])('%s', (_, actions, topic, teaser) => {
    expect(topicOf(actions)).toEqual({ topic, teaser })
  })

  it('the request names each action, its content cut to 300 characters', () => {
    const text = contextOf([
      tool('Edit', 'e'.repeat(400)),
      change('src/a.ts'),
      { eventType: 'output', content: 'plain', timestamp: NOW },
    ])
    expect(text.split('\n')).toEqual([
      'The coding agent just performed these actions. Explain what happened and why:',
      '',
      `[tool_call] Tool: Edit — ${'e'.repeat(300)}`,
      '[file_change] File: src/a.ts — Edit',
      '[output] plain',
    ])
  })
})

describe('reading the tutor’s answer', () => {
  it.each([
    [
      'summary, explanation and concepts',
      'A closure.\nIt keeps its scope.\n\nUseful for callbacks.\nCONCEPTS: ["closure", "scope"]',
      'A closure.',
      'It keeps its scope.\n\nUseful for callbacks.',
      ['closure', 'scope'],
    ],
    ['no concepts line keeps the last line', 'Summary\nLast line', 'Summary', 'Last line', []],
    ['an unparsable list is dropped with its line', 'Summary\nMore\nCONCEPTS: [closure, ]', 'Summary', 'More', []],
    ['text before the marker on the concepts line', '  Summary  \nTags — CONCEPTS:["a"]  ', 'Summary', '', ['a']],
    ['an empty answer', '   ', '', '', []],
  ])('%s', (_, answer, summary, explanation, concepts) => {
    expect(parseTutorAnswer(answer)).toEqual({ summary, explanation, concepts })
  })
})

describe('collecting actions', () => {
  it('a burst becomes one suggestion 5 s after its last action; the persona "expert" collects nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const learning = await learningStore()
    learning.queueAction('w', 'i1', change('src/a.ts'))
    await vi.advanceTimersByTimeAsync(4_000)
    learning.queueAction('w', 'i1', change('src/b.ts'))
    await vi.advanceTimersByTimeAsync(4_000)
    learning.queueAction('w', 'i1', change('src/c.ts'))
    await vi.advanceTimersByTimeAsync(4_999)
    expect(learning.suggestions).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(learning.suggestions).toEqual([
      expect.objectContaining({
        workstreamId: 'w',
        identityId: 'i1',
        topic: 'TypeScript: a.ts and 2 other files',
        status: 'pending',
      }),
    ])
    expect(learning.filteredSuggestions).toHaveLength(1)

    const off = await learningStore('expert')
    off.queueAction('w', 'i1', change('src/a.ts'))
    await vi.advanceTimersByTimeAsync(6_000)
    off.flushBatch('w', 'i1')
    expect(off.suggestions).toEqual([])
    expect(await off.requestExplanation('x', 'w', 'i1')).toBeNull()
    expect(calls('spawn_agent')).toEqual([])
  })

  it('keeps the ten newest suggestions; a flush without identity drops the batch; the filter narrows', async () => {
    const learning = await learningStore()
    for (let i = 0; i < 11; i++) {
      learning.queueAction(`w${i}`, 'i1', tool('Read', String(i)))
      learning.flushBatch(`w${i}`, 'i1')
    }
    expect(learning.suggestions.map((s) => s.workstreamId)).toEqual([
      'w10',
      'w9',
      'w8',
      'w7',
      'w6',
      'w5',
      'w4',
      'w3',
      'w2',
      'w1',
    ])
    learning.queueAction('lone', 'i1', tool('Read'))
    learning.flushBatch('lone', null)
    expect(learning.suggestions).toHaveLength(10)
    learning.setFilter('w3')
    expect(learning.filteredSuggestions.map((s) => s.workstreamId)).toEqual(['w3'])
  })
})

describe('lessons from the tutor', () => {
  async function pending() {
    const learning = await learningStore('explorer')
    learning.queueAction('w', 'i1', change('src/a.ts'))
    learning.flushBatch('w', 'i1')
    return { learning, id: learning.suggestions[0]!.id }
  }

  it('an accepted suggestion asks the tutor in its private folder and becomes an entry with its concepts', async () => {
    const { learning, id } = await pending()
    tutorSays(
      ['status', 'started'],
      ['output', 'The agent edited a.ts.\nIt added a '],
      ['output', 'closure.\nCONCEPTS: ["closure", "Closure ", " "]'],
      ['status', 'result: Cost: $0.001'],
      ['output', 'too late'],
    )
    await learning.acceptSuggestion(id)

    const [spawn] = calls('spawn_agent')
    expect(spawn).toMatchObject({
      workstreamId: 'tutor-i1',
      agentCli: 'claude',
      worktreePath: '/tmp/velquist-tutor-abc123',
      continueSession: false,
      contextFiles: [],
      model: null,
      effort: 'low',
    })
    expect(String(spawn!.prompt)).toBe(`${personaPrompt('explorer')}\n\n---\n\n${contextOf([change('src/a.ts')])}`)
    expect(learning.suggestions).toEqual([])
    expect(learning.filteredEntries).toEqual([
      expect.objectContaining({
        summary: 'The agent edited a.ts.',
        explanation: 'It added a closure.',
        concepts: ['closure', 'Closure ', ' '],
        sourceMessages: ['Edit'],
      }),
    ])
    expect(learning.generatingWorkstreams.size).toBe(0)
    expect(
      learning.glossaryEntries.map((g) => [g.term, g.hitCount, g.definition, g.persona, g.firstSeenWorkstream]),
    ).toEqual([['closure', 2, '', 'explorer', 'w']])
    await vi.waitFor(() =>
      expect(shell.query('SELECT term, hit_count FROM glossary')).toEqual([{ term: 'closure', hit_count: 2 }]),
    )
    expect(shell.query('SELECT workstream_id, summary, concepts, source_messages FROM learning_entries')).toEqual([
      {
        workstream_id: 'w',
        summary: 'The agent edited a.ts.',
        concepts: '["closure","Closure "," "]',
        source_messages: '["Edit"]',
      },
    ])
    expect(shell.listeners('session-event')).toBe(0)
  })

  it('a tutor error, or an empty answer, offers the suggestion again', async () => {
    const { learning, id } = await pending()
    tutorSays(['error', 'Not logged in'])
    await learning.acceptSuggestion(id)
    expect(learning.suggestions[0]).toMatchObject({ id, status: 'pending' })
    tutorSays(['status', 'exited:0'])
    await learning.acceptSuggestion(id)
    expect(learning.suggestions[0]).toMatchObject({ id, status: 'pending' })
    expect(learning.filteredEntries).toEqual([])
    expect(shell.listeners('session-event')).toBe(0)
  })

  it('a tutor that does not finish within 60 s yields what it printed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW })
    const learning = await learningStore()
    tutorSays(['output', 'Partial summary\nstill going'])
    const answer = learning.requestExplanation('Tool call: Bash — ls', 'w', 'i1')
    await vi.advanceTimersByTimeAsync(59_999)
    expect(learning.generatingWorkstreams.has('w')).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(await answer).toBe('Partial summary\n\nstill going')
    expect(learning.filteredEntries[0]).toMatchObject({ sourceMessages: ['Tool call: Bash — ls'] })
    expect(String(calls('spawn_agent')[0]!.prompt)).toContain('Please explain this in detail:\n\nTool call: Bash — ls')
  })
})

describe('the glossary', () => {
  function insertTerm(id: string, term: string, definition: string, hits = 1) {
    shell.query(
      "INSERT INTO glossary (id, term, definition, persona, first_seen_workstream, created_at, hit_count) VALUES ($1, $2, $3, 'maker', NULL, 1, $4)",
      [id, term, definition, hits],
    )
  }

  it('loads by term, answers a known definition without the tutor, and stores a new one collapsed', async () => {
    insertTerm('g1', 'scope', 'Where a name is visible.')
    insertTerm('g2', 'closure', '')
    const learning = await learningStore()
    await learning.loadGlossary()
    expect(learning.glossaryEntries.map((g) => g.term)).toEqual(['closure', 'scope'])

    expect(await learning.generateGlossaryDefinition('g1', 'i1')).toBe('Where a name is visible.')
    expect(await learning.generateGlossaryDefinition('missing', 'i1')).toBeNull()
    expect(calls('spawn_agent')).toEqual([])

    tutorSays(
      ['output', 'A function that  keeps\nits surrounding   variables.\n\tUsed for callbacks.'],
      ['status', 'exited:0'],
    )
    const first = learning.generateGlossaryDefinition('g2', 'i1')
    // A second request while the first runs asks nothing more.
    expect(await learning.generateGlossaryDefinition('g2', 'i1')).toBeNull()
    expect(await first).toBe('A function that keeps its surrounding variables. Used for callbacks.')
    expect(calls('spawn_agent')).toHaveLength(1)
    expect(String(calls('spawn_agent')[0]!.prompt)).toContain(
      'Term: "closure"\n\nRequirements:\n- Write 2-3 concise sentences.',
    )
    expect(shell.query("SELECT definition, persona FROM glossary WHERE id = 'g2'")).toEqual([
      { definition: 'A function that keeps its surrounding variables. Used for callbacks.', persona: 'maker' },
    ])
    expect(learning.generatingGlossary.size).toBe(0)
  })

  it('a known term met again counts a hit in memory and in its row', async () => {
    insertTerm('g1', 'closure', '', 3)
    const learning = await learningStore()
    await learning.loadGlossary()
    tutorSays(['output', 'S\nE\nCONCEPTS: ["CLOSURE"]'], ['status', 'exited:0'])
    await learning.requestExplanation('x', 'w', 'i1')
    expect(learning.glossary.closure!.hitCount).toBe(4)
    await vi.waitFor(() =>
      expect(shell.query("SELECT hit_count FROM glossary WHERE id = 'g1'")).toEqual([{ hit_count: 4 }]),
    )
    expect(shell.query('SELECT COUNT(*) AS n FROM glossary')).toEqual([{ n: 1 }])
  })
})

describe('terminal workstreams', () => {
  it('polls the transcript every 5 s from the last offset and queues what it reads, until stopped', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: NOW })
    const learning = await learningStore()
    const reads = [
      [[{ eventType: 'tool_call', content: 'npm test', toolName: 'Bash', filePath: null, timestamp: NOW }], 120],
      [[], 120],
    ]
    shell.invoke.mockImplementation(async (name) =>
      name === 'read_transcript_actions' ? (reads.shift() ?? [[], 120]) : null,
    )
    learning.startTranscriptPolling('t', 'i1', 'claude', '/r/wt', 'cli-1')
    learning.startTranscriptPolling('t', 'i1', 'claude', '/r/wt', 'cli-1')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls('read_transcript_actions')).toEqual([
      { cli: 'claude', worktreePath: '/r/wt', cliSessionId: 'cli-1', offset: 0 },
      { cli: 'claude', worktreePath: '/r/wt', cliSessionId: 'cli-1', offset: 120 },
    ])
    learning.stopTranscriptPolling('t')
    learning.flushBatch('t', 'i1')
    expect(learning.suggestions.map((s) => s.topic)).toEqual(['Command: npm test'])
    await vi.advanceTimersByTimeAsync(20_000)
    expect(calls('read_transcript_actions')).toHaveLength(2)
  })
})
