// The fake agent CLIs through the whole app: `velquist --serve` finds them on its fake login
// shell's PATH, a headless run streams its session events to the page, and a terminal agent's
// conversation id is caught from the transcript the fake writes once a first message is typed.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { invoke } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

/** Collects the page's events of `name` from now on; `until(check)` waits until check(events) holds in the page. */
async function collect(page, name) {
  await page.evaluate((n) => {
    window.__seen = window.__seen ?? {}
    window.__seen[n] = []
    window.__velquist.listen(n, (payload) => window.__seen[n].push(payload))
  }, name)
  return {
    all: () => page.evaluate((n) => window.__seen[n], name),
    until: (check) => page.waitForFunction(check, name, { timeout: 20_000 }),
  }
}

describe('fake agent CLIs in the served app', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          steps: [
            { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } },
            { split: { type: 'assistant', message: { content: [{ type: 'text', text: 'Hello from {prompt}' }] } }, at: [10, 40] },
            { line: { type: 'assistant', message: { content: [{ type: 'tool_use', name: 'Read', input: { file_path: '/x/y.ts' } }] } } },
          ],
        },
      ],
    },
  })
  let server
  let browser
  let app
  let worktree

  before(async () => {
    server = await startServe({ env: fakes.env })
    worktree = join(server.home, 'project', '.velquist', 'worktrees', 'brave-otter')
    mkdirSync(worktree, { recursive: true })
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fakes.remove()
  })

  it('streams a headless run as session events', async () => {
    const events = await collect(app.page, 'session-event')
    const sessionId = '6f1d2c1e-3b4a-4c5d-8e9f-0a1b2c3d4e5f'
    const { ok, err } = await invoke(app.page, 'spawn_agent', {
      workstreamId: 'w1', sessionId, agentCli: 'claude', worktreePath: worktree, prompt: 'the test',
      env: { ANTHROPIC_API_KEY: 'sk-test' }, continueSession: false, contextFiles: [], model: null, effort: null,
    })
    assert.equal(err, undefined)
    assert.equal(ok, sessionId)
    await events.until((n) => window.__seen[n].some((e) => e.content.startsWith('exited:')))
    const seen = (await events.all()).map((e) => `${e.eventType}:${e.content}`).filter((l) => l !== 'status:started')
    assert.deepEqual(seen, ['status:Session initialized', 'output:Hello from the test', 'tool_call:/x/y.ts', 'status:exited:0'])
    const record = await fakes.waitForRecord((r) => r.mode === 'headless')
    assert.equal(record.cwd, worktree)
    assert.equal(record.env.VELQUIST_SESSION_ID, sessionId)
    assert.equal(record.env.ANTHROPIC_API_KEY, '<set>')
  })

  it('catches a terminal agent conversation id', async () => {
    const captured = await collect(app.page, 'session-id-captured')
    const { ok: terminal, err } = await invoke(app.page, 'spawn_terminal_agent', {
      workstreamId: 'w2', agentCli: 'codex', worktreePath: worktree, env: {}, model: null,
    })
    assert.equal(err, undefined)
    // codex writes its rollout only once the user has sent a first message.
    assert.deepEqual(await invoke(app.page, 'agent_send_message', { ptySessionId: terminal, prompt: 'hello', attachments: [] }), { ok: null })
    await captured.until((n) => window.__seen[n].some((e) => e.workstreamId === 'w2'))
    const record = await fakes.waitForRecord((r) => r.mode === 'terminal')
    assert.deepEqual(await captured.all(), [{ workstreamId: 'w2', cliSessionId: record.cliSessionId }])
    assert.deepEqual(await invoke(app.page, 'pty_kill', { sessionId: terminal }), { ok: null })
  })
})
