// The real agent CLIs (compat/package-lock.json) through the whole app: `velquist --serve` finds
// them on its login shell's PATH, each talks to the local model stand-ins, and the page's bridge
// drives headless runs, follow-ups, API errors and terminal agents as the front end does.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invoke } from '../../e2e/lib/app.mjs'
import { launchBrowser, openApp } from '../../e2e/lib/browser.mjs'
import { git, makeRepo } from '../../e2e/lib/repo.mjs'
import { makeHome, removeHome, startServe } from '../../e2e/lib/serve.mjs'
import { clisInstalled, makeCliRoot, prepareHome } from '../lib/clis.mjs'
import { startStandin, WRITTEN_CONTENT } from '../standins/standin.mjs'

// opencode takes 10-20 s to start on a busy machine; a turn waits on states, never on a clock.
const TURN_MS = 150_000

/** Control sequences out and whitespace gone, so text drawn cell by cell still reads whole. */
const screenText = (s) =>
  s
    .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, '')
    .replace(/\x1b\[[0-9;?<>=!]*[ -/]*[@-~]/g, '')
    .replace(/\x1b[()*+][0-9A-Za-z]/g, '')
    .replace(/\x1b[@-_]/g, '')
    .replace(/\s+/g, '')

async function until(check, what, timeoutMs = TURN_MS) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

/** A model request without its long instructions: each turn's role and the start of its text. */
function outline(body) {
  const items = body?.input ?? body?.messages ?? []
  if (!Array.isArray(items)) return JSON.stringify(body).slice(0, 400)
  return items
    .filter((item) => !['developer', 'system'].includes(item.role))
    .map((item) => `${item.type ?? ''}/${item.role ?? ''}: ${JSON.stringify(item.content ?? item.output ?? item).slice(0, 160)}`)
    .join(' | ')
}

/** The transcript files under `home` named after `sessionId`: each line's type and the start of its text. */
function transcriptsOf(home, sessionId) {
  const found = []
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (entry.name.includes(sessionId) && entry.name.endsWith('.jsonl')) {
        const lines = readFileSync(path, 'utf8').split('\n').filter(Boolean)
        const shown = lines.map((line) => {
          try {
            const record = JSON.parse(line)
            return `${record.type}/${record.payload?.type ?? ''}: ${JSON.stringify(record.payload?.content ?? record.payload?.message ?? '').slice(0, 120)}`
          } catch {
            return line.slice(0, 120)
          }
        })
        found.push(`${path}:\n${shown.join('\n')}`)
      }
    }
  }
  for (const dir of ['.claude', '.codex']) {
    try {
      walk(join(home, dir))
    } catch {
      // no such folder
    }
  }
  return found.join('\n') || '(none)'
}

/** Whether a transcript file under `home` named after `sessionId` holds every one of `texts`. */
function transcriptHolds(home, sessionId, texts) {
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) {
        if (walk(path)) return true
      } else if (entry.name.includes(sessionId) && entry.name.endsWith('.jsonl')) {
        const content = readFileSync(path, 'utf8')
        if (texts.every((text) => content.includes(text))) return true
      }
    }
    return false
  }
  return ['.claude', '.codex'].some((dir) => {
    try {
      return walk(join(home, dir))
    } catch {
      return false
    }
  })
}

/**
 * Processes other than the app itself whose environment has HOME=`home` and which work in
 * `folder` (the CLI and its children) or serve codex's app server (it may work elsewhere).
 */
function processesOf(home, appBinary, folder) {
  const found = []
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
      if (!environ.includes(`HOME=${home}`)) continue
      if (readlinkSync(`/proc/${pid}/exe`) === appBinary) continue
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      const cwd = folder ? readlinkSync(`/proc/${pid}/cwd`) : ''
      if (folder && cwd !== folder && !cwd.startsWith(`${folder}/`) && !cmdline.includes('app-server')) continue
      found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim()}`)
    } catch {
      // gone, or not ours to read
    }
  }
  return found
}

describe('real agent CLIs in the served app', { timeout: 900_000 }, () => {
  let standin
  let cliRoot
  let home
  let server
  let browser
  let page
  const project = () => join(home, 'project')
  const worktree = (name) => join(project(), '.velquist', 'worktrees', name)

  before(async () => {
    assert.ok(clisInstalled(), 'the CLIs are missing: run scripts/compat-tests.sh, which installs them with npm ci')
    standin = await startStandin()
    cliRoot = makeCliRoot()
    home = makeHome()
    makeRepo(project(), { 'README.md': '# shop\n' })
    const trees = CASES.map((c) => c.cli).flatMap((cli) => [`${cli}-run`, `${cli}-term`])
    for (const tree of trees) git(project(), 'worktree', 'add', '-q', '-b', `w/${tree}`, worktree(tree))
    const env = prepareHome(home, standin.url, { trusted: [project(), ...trees.map(worktree)] })
    server = await startServe({ home, env: { ...env, SHELL: join(cliRoot, 'login-shell') } })
    browser = await launchBrowser()
    ;({ page } = await openApp(browser, server.url))
    await page.evaluate(() => {
      window.__seen = { 'session-event': [], 'session-id-captured': [], 'pty-output': [], 'pty-exit': [] }
      for (const name of Object.keys(window.__seen)) window.__velquist.listen(name, (p) => window.__seen[name].push(p))
    })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    // A CLI that outlived the app (a failed kill case) must not outlive the suite.
    for (const line of home ? processesOf(home, null, null) : []) {
      try {
        process.kill(Number(line.split(' ')[0]), 'SIGKILL')
      } catch {
        // already gone
      }
    }
    await standin?.close()
    if (home) removeHome(home)
    if (cliRoot) rmSync(cliRoot, { recursive: true, force: true })
  })

  const seen = (name) => page.evaluate((n) => window.__seen[n], name)
  const eventsOf = async (sessionId) => (await seen('session-event')).filter((e) => e.sessionId === sessionId)
  const finished = (sessionId) =>
    until(async () => {
      const events = await eventsOf(sessionId)
      return events.some((e) => /^exited:/.test(e.content)) && events
    }, `the run ${sessionId} to end`)
  const requestsWith = (text) => standin.requests().filter((r) => JSON.stringify(r.body ?? '').includes(text))

  /** A headless turn as the front end starts one; answers its session events once it has ended. */
  async function headless(cli, workstreamId, prompt, { continueSession = false, model = null, env = {} } = {}) {
    const sessionId = randomUUID()
    const { ok, err } = await invoke(page, 'spawn_agent', {
      workstreamId, sessionId, agentCli: cli, worktreePath: worktree(`${cli}-run`), prompt, env,
      continueSession, contextFiles: [], model, effort: null,
    })
    assert.equal(err, undefined, err)
    assert.equal(ok, sessionId)
    return finished(sessionId)
  }

  const screenOf = async (ptyId) =>
    screenText(
      (await seen('pty-output'))
        .filter((o) => o.sessionId === ptyId)
        .map((o) => Buffer.from(o.data, 'base64').toString('utf8'))
        .join(''),
    )

  /** Waits until the terminal `ptyId` shows `text` (compared without whitespace). */
  const shows = (ptyId, text) =>
    until(async () => (await screenOf(ptyId)).includes(text.replace(/\s+/g, '')), `"${text}" on screen`).catch(async (error) => {
      throw new Error(`${error.message}; the screen ends: ${(await screenOf(ptyId)).slice(-400)}`)
    })

  async function type(ptyId, text) {
    for (const data of [text, '\r']) {
      const { err } = await invoke(page, 'pty_write', { sessionId: ptyId, data })
      assert.equal(err, undefined, err)
      // The Enter is a key of its own, not the end of a paste.
      await new Promise((resolve) => setTimeout(resolve, 300))
    }
  }

  async function killLeavesNothing(ptyId, folder) {
    const binary = readlinkSync(`/proc/${serverPid()}/exe`)
    assert.notDeepEqual(processesOf(home, binary, folder), [], 'no CLI ran in the terminal')
    const { err } = await invoke(page, 'pty_kill', { sessionId: ptyId })
    assert.equal(err, undefined, err)
    await until(() => processesOf(home, binary, folder).length === 0, 'no CLI process left', 15_000).catch(() => {
      assert.deepEqual(processesOf(home, binary, folder), [], 'processes outlived their session')
    })
  }

  const serverPid = () => {
    for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
      try {
        const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
        if (cmd.includes('--serve') && readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return pid
      } catch {
        // not ours
      }
    }
    throw new Error('the app is not running')
  }

  // What each CLI is checked for through the app.
  // opencode keeps no transcript file of its own for a terminal session, so no id is caught there
  // and it cannot be resumed by one.
  const ALL = ['headless', 'followUp', 'error', 'terminal', 'sessionId', 'kill', 'resume']
  const CASES = [
    { cli: 'claude', checks: ALL, banner: 'Claude Code', errorRun: { model: 'unknown-model' }, errorText: /issue with the selected model \(unknown-model\)/ },
    { cli: 'codex', checks: ALL, banner: 'OpenAI Codex', errorRun: { model: 'unknown-model' }, errorText: /model `unknown-model` does not exist/ },
    { cli: 'opencode', checks: ['headless', 'followUp', 'error', 'terminal', 'kill'], banner: 'Ask anything', errorRun: { env: { STANDIN_API_KEY: 'bad-key' } }, errorText: /Incorrect API key provided/ },
  ]

  for (const { cli, checks, banner, errorRun, errorText } of CASES) {
    describe(cli, () => {
      const file = `notes-${cli}.txt`

      if (checks.includes('headless')) it('writes a file headless and ends complete, showing thinking, the tool call and the text', async () => {
        const events = await headless(cli, `${cli}-w1`, `please create the file ${file}`)
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        assert.equal(readFileSync(join(worktree(`${cli}-run`), file), 'utf8').trim(), WRITTEN_CONTENT.trim(), kinds.join('\n'))
        assert.ok(events.some((e) => e.eventType === 'thinking' && e.content.includes(`wants ${file}`)), kinds.join('\n'))
        const touches = (e) => (e.eventType === 'tool_call' || e.eventType === 'file_change') && `${e.content} ${e.filePath ?? ''}`.includes(file)
        assert.ok(events.some(touches), JSON.stringify(events, null, 1))
        assert.ok(events.some((e) => e.eventType === 'output' && e.content.includes('Wrote the file.')), kinds.join('\n'))
        assert.deepEqual(events.filter((e) => e.eventType === 'error'), [])
        assert.equal(kinds.at(-1), 'status:exited:0')
      })

      if (checks.includes('followUp')) it('continues the conversation in a follow-up', async () => {
        const events = await headless(cli, `${cli}-w1`, `and what did ${cli} do?`, { continueSession: true })
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        const asked = requestsWith(`and what did ${cli} do?`)
        assert.ok(asked.length > 0, 'the stand-in never saw the follow-up')
        assert.ok(asked.some((r) => JSON.stringify(r.body).includes(`please create the file ${file}`)), 'the follow-up forgot the first turn')
        assert.ok(events.some((e) => e.eventType === 'output' && /Stand-in reply 2/.test(e.content)), kinds.join('\n'))
        assert.equal(kinds.at(-1), 'status:exited:0')
      })

      if (checks.includes('error')) it('shows an API error as an error', async () => {
        const events = await headless(cli, `${cli}-w2`, 'hello', errorRun)
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        assert.ok(events.some((e) => e.eventType === 'error' && errorText.test(e.content)), kinds.join('\n'))
        assert.ok(!kinds.some((k) => /\x1b\[/.test(k)), 'colour codes left in')
      })

      const term = { workstreamId: `${cli}-t1`, ptyId: null, cliSessionId: null, get path() { return worktree(`${cli}-term`) } }

      if (checks.includes('terminal')) it('draws its screen in a terminal and takes typed input', async () => {
        const started = await invoke(page, 'spawn_terminal_agent', {
          workstreamId: term.workstreamId, agentCli: cli, worktreePath: term.path, env: {}, model: null,
        })
        assert.equal(started.err, undefined, started.err)
        term.ptyId = started.ok
        await shows(term.ptyId, banner)
        await type(term.ptyId, `hello terminal ${cli}`)
        // The answer is not looked for on screen: a TUI redraws only the cells that change, so its
        // text arrives cut up; the turn at the stand-in shows the keys arrived.
        await until(() => requestsWith(`hello terminal ${cli}`).length > 0, 'the typed turn at the stand-in')
      })

      if (checks.includes('sessionId')) it('captures the terminal session id', async () => {
        assert.ok(term.ptyId, 'no terminal agent')
        const captured = await until(
          async () => (await seen('session-id-captured')).find((e) => e.workstreamId === term.workstreamId),
          'session-id-captured',
        )
        assert.match(captured.cliSessionId, /^[0-9a-zA-Z_-]{8,}$/)
        term.cliSessionId = captured.cliSessionId
        // A CLI records a turn once its answer is in: resuming needs the whole turn on disk before
        // the kill.
        await until(
          () => transcriptHolds(home, captured.cliSessionId, [`hello terminal ${cli}`, 'Stand-in reply']),
          'the first turn and its answer in the transcript',
        )
      })

      if (checks.includes('kill')) it('leaves no process after a kill', async () => {
        assert.ok(term.ptyId, 'no terminal agent')
        await killLeavesNothing(term.ptyId, term.path)
      })

      if (checks.includes('resume')) it('resumes the terminal session with its history', async () => {
        assert.ok(term.cliSessionId, 'no session id to resume')
        const resumed = await invoke(page, 'resume_terminal_agent', {
          workstreamId: term.workstreamId, agentCli: cli, worktreePath: term.path, cliSessionId: term.cliSessionId, env: {}, model: null,
        })
        assert.equal(resumed.err, undefined, resumed.err)
        await shows(resumed.ok, banner)
        await type(resumed.ok, `second terminal ${cli}`)
        await until(() => requestsWith(`second terminal ${cli}`).length > 0, 'the resumed turn at the stand-in')
        // codex also asks for a title with the new prompt alone, before or after the turn itself: the
        // turn is the request that carries the conversation.
        await until(
          () => requestsWith(`second terminal ${cli}`).some((r) => JSON.stringify(r.body).includes(`hello terminal ${cli}`)),
          'the resumed turn with the first turn in it',
        ).catch(() => {
          const turns = requestsWith(`second terminal ${cli}`).map((r) => outline(r.body))
          assert.fail(`the resumed conversation forgot the first turn; it sent:\n${turns.join('\n')}\ntranscripts:\n${transcriptsOf(home, term.cliSessionId)}`)
        })
        await killLeavesNothing(resumed.ok, term.path)
      })
    })
  }
})
