// The real agent CLIs (compat/package-lock.json) through the whole app: `velquist --serve` finds
// them on its login shell's PATH, each talks to the local model stand-ins, and the page's bridge
// drives every agent feature the page offers as the front end does, CLI by CLI, while the
// stand-ins record what each model request carried. The three CLIs run side by side.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invoke } from '../../e2e/lib/app.mjs'
import { launchBrowser, openApp } from '../../e2e/lib/browser.mjs'
import { git, makeRepo } from '../../e2e/lib/repo.mjs'
import { makeHome, removeHome, startServe } from '../../e2e/lib/serve.mjs'
import { clisInstalled, makeCliRoot, prepareHome } from '../lib/clis.mjs'
import { carriesImage, pngImage } from '../lib/files.mjs'
import { EDITED_TO, keyFingerprint, startStandin, WRITTEN_CONTENT } from '../standins/standin.mjs'

// opencode takes 10-20 s to start on a busy machine, and a CI runner may have two busy cores:
// a turn waits on states, and these limits only end a wait that would never end.
const TURN_MS = 300_000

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
  const inFiles = ['.claude', '.codex'].some((dir) => {
    try {
      return walk(join(home, dir))
    } catch {
      return false
    }
  })
  return inFiles || opencodeHolds(home, sessionId, texts)
}

/** Whether opencode's database holds, in the parts of conversation `sessionId`, every one of `texts`. */
function opencodeHolds(home, sessionId, texts) {
  const database = join(home, '.local', 'share', 'opencode', 'opencode.db')
  if (!/^ses_[0-9A-Za-z]+$/.test(sessionId) || !existsSync(database)) return false
  try {
    const parts = execFileSync('sqlite3', ['-readonly', database, `SELECT data FROM part WHERE session_id = '${sessionId}'`], { encoding: 'utf8' })
    return texts.every((text) => parts.includes(text))
  } catch {
    return false // busy: asked again
  }
}

/** A line of `processesOf` with the process's state letter (R, S, D, Z...) in front. */
function withState(line) {
  try {
    const stat = readFileSync(`/proc/${line.split(' ')[0]}/stat`, 'utf8')
    return `${stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0]} ${line}`
  } catch {
    return `gone ${line}`
  }
}

/** The end of opencode's newest log under `home`, or nothing. */
function opencodeLogTail(home) {
  const dir = join(home, '.local', 'share', 'opencode', 'log')
  try {
    const newest = readdirSync(dir).filter((n) => n.endsWith('.log')).sort().at(-1)
    return newest ? `opencode's log ${newest} ends:\n${readFileSync(join(dir, newest), 'utf8').split('\n').slice(-30).join('\n')}` : ''
  } catch {
    return ''
  }
}

/**
 * Processes other than the app itself whose environment has HOME=`home` and which work in
 * `folder` (the CLI and its children) or, with `appServer`, serve codex's app server (it may work
 * elsewhere).
 */
function processesOf(home, appBinary, folder, { appServer = false } = {}) {
  const found = []
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
      if (!environ.includes(`HOME=${home}`)) continue
      if (readlinkSync(`/proc/${pid}/exe`) === appBinary) continue
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      const cwd = folder ? readlinkSync(`/proc/${pid}/cwd`) : ''
      if (folder && cwd !== folder && !cwd.startsWith(`${folder}/`) && !(appServer && cmdline.includes('app-server'))) continue
      found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim()}`)
    } catch {
      // gone, or not ours to read
    }
  }
  return found
}

describe('real agent CLIs in the served app', { timeout: 900_000, concurrency: true }, () => {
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
    const trees = CASES.map((c) => c.cli).flatMap((cli) => [`${cli}-run`, `${cli}-run2`, `${cli}-term`])
    for (const tree of trees) git(project(), 'worktree', 'add', '-q', '-b', `w/${tree}`, worktree(tree))
    const env = prepareHome(home, standin.url, { trusted: [project(), ...trees.map(worktree)] })
    server = await startServe({ home, env: { ...env, SHELL: join(cliRoot, 'login-shell') } })
    browser = await launchBrowser()
    ;({ page } = await openApp(browser, server.url))
    await page.evaluate(() => {
      window.__seen = { 'session-event': [], 'session-id-captured': [], 'pty-exit': [] }
      for (const name of Object.keys(window.__seen)) window.__velquist.listen(name, (p) => window.__seen[name].push(p))
      // Terminal output by session, so a wait fetches only what its terminal drew since its last look.
      window.__screens = {}
      window.__velquist.listen('pty-output', (p) => (window.__screens[p.sessionId] ??= []).push(p.data))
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
  // Each request's body as text, made once: the waits look through every request many times.
  const bodyText = new WeakMap()
  const textOf = (r) => {
    if (!bodyText.has(r)) bodyText.set(r, JSON.stringify(r.body ?? ''))
    return bodyText.get(r)
  }
  const requestsWith = (text) => standin.requests().filter((r) => textOf(r).includes(text))

  /** A headless turn as the front end starts one; answers its session events once it has ended. */
  async function headless(cli, workstreamId, prompt, { continueSession = false, model = null, env = {}, contextFiles = [], folder = null, effort = null } = {}) {
    const sessionId = randomUUID()
    const { ok, err } = await invoke(page, 'spawn_agent', {
      workstreamId, sessionId, agentCli: cli, worktreePath: folder ?? worktree(`${cli}-run`), prompt, env,
      continueSession, contextFiles, model, effort,
    })
    assert.equal(err, undefined, err)
    assert.equal(ok, sessionId)
    return finished(sessionId)
  }

  // What each terminal drew, fetched from the page a piece at a time: three TUIs redraw often,
  // and copying all of it on every look costs a two-core machine more than the TUIs themselves.
  const drawn = new Map()
  const screenOf = async (ptyId) => {
    const got = drawn.get(ptyId) ?? { chunks: [], text: '' }
    const more = await page.evaluate(({ id, from }) => (window.__screens[id] ?? []).slice(from), { id: ptyId, from: got.chunks.length })
    if (more.length > 0 || !drawn.has(ptyId)) {
      got.chunks.push(...more)
      got.text = screenText(Buffer.concat(got.chunks.map((c) => Buffer.from(c, 'base64'))).toString('utf8'))
      drawn.set(ptyId, got)
    }
    return got.text
  }

  /** Waits until the terminal `ptyId` shows `text` (compared without whitespace). */
  const shows = (ptyId, text) =>
    until(async () => (await screenOf(ptyId)).includes(text.replace(/\s+/g, '')), `"${text}" on screen`).catch(async (error) => {
      const screen = await screenOf(ptyId)
      const raw = Buffer.concat((drawn.get(ptyId)?.chunks ?? []).map((c) => Buffer.from(c, 'base64'))).toString('utf8')
      throw new Error(
        `${error.message}; the screen ends: ${screen.slice(-400)}\n` +
          `${raw.length} characters drawn, ending ${JSON.stringify(raw.slice(-600))}\n` +
          `processes of the home:\n${processesOf(home, null, null).map(withState).join('\n')}\n${opencodeLogTail(home)}`,
      )
    })

  // The Enter goes once the TUI has drawn the text: codex takes keys read together with the text
  // for a paste and makes that Enter a new line, and a starved CLI reads late. A TUI that draws
  // the text where this cannot see it gets its Enter after a while all the same.
  async function type(ptyId, text) {
    const write = async (data) => {
      const { err } = await invoke(page, 'pty_write', { sessionId: ptyId, data })
      assert.equal(err, undefined, err)
    }
    await write(text)
    await until(async () => (await screenOf(ptyId)).includes(text.replace(/\s+/g, '')), 'the typed text on screen', 60_000).catch(() => {})
    await new Promise((resolve) => setTimeout(resolve, 300))
    await write('\r')
  }

  async function killLeavesNothing(ptyId, folder, cli) {
    const binary = readlinkSync(`/proc/${serverPid()}/exe`)
    const left = () => processesOf(home, binary, folder, { appServer: cli === 'codex' })
    assert.notDeepEqual(left(), [], 'no CLI ran in the terminal')
    const { err } = await invoke(page, 'pty_kill', { sessionId: ptyId })
    assert.equal(err, undefined, err)
    await until(() => left().length === 0, 'no CLI process left', 60_000).catch(() => {
      assert.deepEqual(left(), [], 'processes outlived their session')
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

  /** Files staged the way the prompt bar stages a pasted image and a dropped text file. */
  async function stage(cli, marker) {
    const image = await invoke(page, 'save_clipboard_image', { workstreamId: 'prompt-staging', data: pngImage().toString('base64'), extension: 'png' })
    assert.equal(image.err, undefined, image.err)
    const text = await invoke(page, 'save_dropped_file', {
      workstreamId: 'prompt-staging', data: Buffer.from(`The notes say ${marker}.\n`).toString('base64'), filename: `notes-${cli}.txt`,
    })
    assert.equal(text.err, undefined, text.err)
    return [
      { path: image.ok, mimeType: 'image/png', isImage: true },
      { path: text.ok, mimeType: 'text/plain', isImage: false },
    ]
  }

  /**
   * That the model was sent the image and the text file along with `prompt`: the file's text
   * (its marker), or where the CLI names the file for the model to read itself, its path.
   */
  async function attachmentsReached(prompt, marker, textPath = null) {
    // The files come in the request that carries the prompt.
    await until(() => requestsWith(prompt).length > 0, `"${prompt}" at the stand-in`)
    const got = requestsWith(prompt)
    assert.ok(got.some((r) => carriesImage(r.body)), `no request with "${prompt}" carried an image:\n${got.map((r) => outline(r.body)).join('\n')}`)
    const text = textPath ?? marker
    assert.ok(got.some((r) => JSON.stringify(r.body).includes(text)), `the text file never reached the model:\n${got.map((r) => outline(r.body)).join('\n')}`)
  }

  const toolEvents = (events) => events.filter((e) => e.eventType === 'tool_call' || e.eventType === 'file_change')
  const shown = (events) => events.map((e) => `${e.eventType}:${e.toolName ?? ''}:${e.content}:${e.filePath ?? ''}`).join('\n')

  // What each CLI is checked for through the app, feature by feature. A feature a CLI cannot
  // have is a row of its own that says why (`unsupported`), reported as skipped; a fault of the
  // app not mended yet runs as a to-do row that says what is wrong (`knownFaults`).
  const CASES = [
    {
      cli: 'claude', banner: 'Claude Code', errorRun: { model: 'unknown-model' }, errorText: /issue with the selected model \(unknown-model\)/,
      model: { asked: 'claude-haiku-4-5', used: 'claude-haiku-4-5' }, keyVar: 'ANTHROPIC_API_KEY', commands: '.claude/commands',
      unsupported: {},
    },
    {
      cli: 'codex', banner: 'OpenAI Codex', errorRun: { model: 'unknown-model' }, errorText: /model `unknown-model` does not exist/,
      model: { asked: 'gpt-5.1', used: 'gpt-5.1' }, keyVar: 'OPENAI_API_KEY', commands: '.codex/commands',
      // codex takes images only; a text file is named in the prompt, and read by the model's shell.
      textByPath: true,
      unsupported: { tutor: "learning mode's tutor runs claude only, whatever CLI the workstream uses" },
    },
    {
      cli: 'opencode', banner: 'Ask anything', errorRun: { env: { OPENAI_API_KEY: 'bad-key' } }, errorText: /Incorrect API key provided/,
      // opencode takes a model as provider/model and asks its provider for the model alone.
      model: { asked: 'standin/standin-alt', used: 'standin-alt' }, keyVar: 'OPENAI_API_KEY', commands: '.opencode/commands',
      // Its TUI attaches a pasted image's path; a text file it takes only from its "@" menu,
      // which lists the project's own files: one outside is named by path for the model to read.
      terminalTextByPath: true,
      unsupported: { tutor: "learning mode's tutor runs claude only, whatever CLI the workstream uses" },
    },
  ]

  for (const { cli, banner, errorRun, errorText, model, keyVar, commands, textByPath = false, terminalTextByPath = textByPath, knownFaults = {}, unsupported } of CASES) {
    // Three chains of rows per CLI, side by side: each in a folder of its own, as claude's
    // follow-up continues the newest conversation of its folder.
    const file = `notes-${cli}.txt`
    const run = () => worktree(`${cli}-run`)
    const run2 = () => worktree(`${cli}-run2`)
    const row = (title, body, feature = title) =>
      unsupported[feature] ? it(`${title}: not supported because ${unsupported[feature]}`, { skip: unsupported[feature] }, () => {}) : it(title, body)
    const known = (feature) => (knownFaults[feature] ? { todo: knownFaults[feature] } : {})

    describe(`${cli}: headless turns and tools`, { concurrency: false }, () => {

      row('writes a file headless and ends complete, showing thinking, the tool call and the text', async () => {
        const events = await headless(cli, `${cli}-w1`, `please create the file ${file}`)
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        // What the run showed says why, when the file is not there.
        assert.ok(existsSync(join(run(), file)), `no ${file} after the run:\n${kinds.join('\n')}`)
        assert.equal(readFileSync(join(run(), file), 'utf8').trim(), WRITTEN_CONTENT.trim(), kinds.join('\n'))
        assert.ok(events.some((e) => e.eventType === 'thinking' && e.content.includes(`wants ${file}`)), kinds.join('\n'))
        const touches = (e) => (e.eventType === 'tool_call' || e.eventType === 'file_change') && `${e.content} ${e.filePath ?? ''}`.includes(file)
        assert.ok(events.some(touches), JSON.stringify(events, null, 1))
        assert.ok(events.some((e) => e.eventType === 'output' && e.content.includes('Wrote the file.')), kinds.join('\n'))
        assert.deepEqual(events.filter((e) => e.eventType === 'error'), [])
        assert.equal(kinds.at(-1), 'status:exited:0')
      })

      row('continues the conversation in a follow-up', async () => {
        const events = await headless(cli, `${cli}-w1`, `and what did ${cli} do?`, { continueSession: true })
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        const asked = requestsWith(`and what did ${cli} do?`)
        assert.ok(asked.length > 0, 'the stand-in never saw the follow-up')
        assert.ok(asked.some((r) => JSON.stringify(r.body).includes(`please create the file ${file}`)), 'the follow-up forgot the first turn')
        assert.ok(events.some((e) => e.eventType === 'output' && /Stand-in reply 2/.test(e.content)), kinds.join('\n'))
        assert.equal(kinds.at(-1), 'status:exited:0')
      })

      row('shows an API error as an error', async () => {
        const events = await headless(cli, `${cli}-w2`, 'hello', errorRun)
        const kinds = events.map((e) => `${e.eventType}:${e.content}`)
        assert.ok(events.some((e) => e.eventType === 'error' && errorText.test(e.content)), kinds.join('\n'))
        assert.ok(!kinds.some((k) => /\x1b\[/.test(k)), 'colour codes left in')
      })

      // Each tool kind the page summarises, in a conversation of its own: the call is shown and
      // it did what it says.
      row('edits a file with its edit tool (after reading it, where the CLI insists)', async () => {
        const events = await headless(cli, `${cli}-edit`, 'please edit the file README.md')
        assert.equal(readFileSync(join(run(), 'README.md'), 'utf8').trim(), EDITED_TO, shown(events))
        assert.ok(toolEvents(events).some((e) => `${e.content} ${e.filePath ?? ''}`.includes('README.md')), shown(events))
        assert.deepEqual(events.filter((e) => e.eventType === 'error'), [])
      })

      row("reads a file with its read tool and the file's text reaches the model", async () => {
        const marker = `read-marker-${cli}-${randomUUID().slice(0, 8)}`
        writeFileSync(join(run(), `read-${cli}.txt`), `${marker}\n`)
        const events = await headless(cli, `${cli}-read`, `please read the file read-${cli}.txt`)
        assert.ok(toolEvents(events).some((e) => `${e.content} ${e.filePath ?? ''}`.includes(`read-${cli}.txt`)), shown(events))
        assert.ok(requestsWith(marker).length > 0, 'the tool result never reached the model')
        assert.equal(events.at(-1).content, 'exited:0', shown(events))
      })

      row('runs a shell command with its shell tool', async () => {
        const command = `printf ran > ran-${cli}.txt`
        const events = await headless(cli, `${cli}-bash`, `please run the command \`${command}\``)
        assert.equal(readFileSync(join(run(), `ran-${cli}.txt`), 'utf8'), 'ran', shown(events))
        assert.ok(toolEvents(events).some((e) => e.content.includes(`ran-${cli}.txt`)), shown(events))
      })

    })

    describe(`${cli}: attachments, stop, model, key, slash commands, editor chat, learning`, { concurrency: false }, () => {
      row('sends a pasted image and a dropped text file with a first prompt', async () => {
        const marker = `attached-marker-${cli}-${randomUUID().slice(0, 8)}`
        const files = await stage(cli, marker)
        const prompt = `describe the attachments of ${cli}`
        const events = await headless(cli, `${cli}-attach`, prompt, { contextFiles: files.map((f) => f.path), folder: run2() })
        assert.deepEqual(events.filter((e) => e.eventType === 'error'), [], shown(events))
        await attachmentsReached(prompt, marker, textByPath ? files[1].path : null)
        assert.equal(events.at(-1).content, 'exited:0', shown(events))
      })

      it('stops a turn, then a follow-up continues the conversation', known('stopFollowUp'), async () => {
        const sessionId = randomUUID()
        const started = await invoke(page, 'spawn_agent', {
          workstreamId: `${cli}-stop`, sessionId, agentCli: cli, worktreePath: run2(), prompt: `please wait for stop ${cli}`, env: {},
          continueSession: false, contextFiles: [], model: null, effort: null,
        })
        assert.equal(started.err, undefined, started.err)
        await until(() => requestsWith(`wait for stop ${cli}`).length > 0, 'the turn at the stand-in')
        const stopped = await invoke(page, 'kill_agent', { sessionId })
        assert.equal(stopped.err, undefined, stopped.err)
        // The run ends; the page, which asked for the stop, shows it as stopped (e2e/tests/stop.test.mjs).
        await finished(sessionId)
        const after = await headless(cli, `${cli}-stop`, `after the stop ${cli}`, { continueSession: true, folder: run2() })
        assert.ok(after.some((e) => e.eventType === 'output' && /Stand-in reply/.test(e.content)), shown(after))
        assert.ok(requestsWith(`after the stop ${cli}`).some((r) => JSON.stringify(r.body).includes(`wait for stop ${cli}`)), 'the follow-up forgot the stopped turn')
      })

      row('asks the model it was given for', async () => {
        const events = await headless(cli, `${cli}-model`, `which model for ${cli}`, { model: model.asked, folder: run2() })
        const asked = requestsWith(`which model for ${cli}`)
        assert.ok(asked.some((r) => r.body?.model === model.used), `the requests used ${asked.map((r) => r.body?.model).join(', ')}; ${shown(events)}`)
      })

      row("sends the identity's key", async () => {
        const key = `sk-identity-${cli}-${randomUUID()}`
        const events = await headless(cli, `${cli}-key`, `whose key for ${cli}`, { env: { [keyVar]: key }, folder: run2() })
        const asked = requestsWith(`whose key for ${cli}`)
        assert.ok(asked.length > 0, shown(events))
        assert.deepEqual([...new Set(asked.map((r) => r.keyFingerprint))], [keyFingerprint(key)], 'another key reached the model')
      })

      row("runs a slash command from the project's command folder", async () => {
        mkdirSync(join(run2(), commands), { recursive: true })
        writeFileSync(join(run2(), commands, `shout-${cli}.md`), `---\ndescription: Shouts the words\n---\nShout these words of ${cli}: $ARGUMENTS\n`)
        const found = await invoke(page, 'discover_commands', { projectPath: run2(), agentCli: cli })
        assert.equal(found.err, undefined, found.err)
        const command = found.ok.find((c) => c.name === `shout-${cli}`)
        assert.ok(command, JSON.stringify(found.ok))
        assert.equal(command.description, 'Shouts the words')
        assert.equal(command.hasArgs, true)
        // The menu puts the template in the prompt, the words typed after it in place of $ARGUMENTS.
        const prompt = command.template.replace('$ARGUMENTS', 'hello slash').trim()
        const events = await headless(cli, `${cli}-slash`, prompt, { folder: run2() })
        assert.ok(requestsWith(`Shout these words of ${cli}: hello slash`).length > 0, shown(events))
        assert.equal(events.at(-1).content, 'exited:0', shown(events))
      })

      row('chats about the project in the editor, continuing its conversation', async () => {
        // The editor chat works in the project's own folder, with the open file named first.
        const first = await headless(cli, `project-${cli}`, `[Currently viewing: README.md]\n\neditor question of ${cli}`, { folder: project() })
        assert.ok(first.some((e) => e.eventType === 'output' && /Stand-in reply 1/.test(e.content)), shown(first))
        const second = await headless(cli, `project-${cli}`, `editor follow-up of ${cli}`, { folder: project(), continueSession: true })
        assert.ok(second.some((e) => e.eventType === 'output' && /Stand-in reply 2/.test(e.content)), shown(second))
        assert.ok(requestsWith(`editor follow-up of ${cli}`).some((r) => JSON.stringify(r.body).includes(`editor question of ${cli}`)), 'the second message forgot the first')
      })

      row("learning mode's tutor explains an action", async () => {
        // Learning mode asks claude in its own empty folder, with little effort.
        const folder = await invoke(page, 'create_tutor_folder', {})
        assert.equal(folder.err, undefined, folder.err)
        const events = await headless(cli, 'tutor-identity-1', 'Please explain this in detail:\n\nTool call: Write — notes.txt', { folder: folder.ok, effort: 'low' })
        assert.ok(events.some((e) => e.eventType === 'output' && /Stand-in reply 1: Please explain this in detail/.test(e.content)), shown(events))
      }, 'tutor')

    })

    describe(`${cli}: terminal`, { concurrency: false }, () => {
      const term = { workstreamId: `${cli}-t1`, ptyId: null, cliSessionId: null, get path() { return worktree(`${cli}-term`) } }

      row('draws its screen in a terminal and takes typed input', async () => {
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

      row('captures the terminal session id', async () => {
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

      it('sends an image and a text file to the running terminal agent', known('terminalAttachments'), async () => {
        assert.ok(term.ptyId, 'no terminal agent')
        const marker = `terminal-marker-${cli}-${randomUUID().slice(0, 8)}`
        const prompt = `look at these terminal files of ${cli}`
        const files = await stage(cli, marker)
        const sent = await invoke(page, 'agent_send_message', { ptySessionId: term.ptyId, prompt, attachments: files, agentCli: cli })
        assert.equal(sent.err, undefined, sent.err)
        await attachmentsReached(prompt, marker, terminalTextByPath ? files[1].path : null)
      })

      row("learning reads the terminal's tool calls from its transcript", async () => {
        assert.ok(term.cliSessionId, 'no session id')
        await type(term.ptyId, `please create the file learn-${cli}.txt`)
        // As learning mode polls a terminal workstream: from offset 0, then from where it stopped.
        let offset = 0
        const actions = []
        await until(async () => {
          const { ok } = await invoke(page, 'read_transcript_actions', { cli, worktreePath: term.path, cliSessionId: term.cliSessionId, offset })
          if (ok) {
            actions.push(...ok[0])
            offset = ok[1]
          }
          return actions.some((a) => `${a.content} ${a.filePath ?? ''}`.includes(`learn-${cli}.txt`))
        }, 'the write in the transcript').catch(() => assert.fail(`the transcript gave ${JSON.stringify(actions)}`))
      })

      row('leaves no process after a kill', async () => {
        assert.ok(term.ptyId, 'no terminal agent')
        await killLeavesNothing(term.ptyId, term.path, cli)
      })

      row('resumes the terminal session with its history', async () => {
        assert.ok(term.cliSessionId, 'no session id to resume')
        const startedBeside = processesOf(home, null, null)
        const resumed = await invoke(page, 'resume_terminal_agent', {
          workstreamId: term.workstreamId, agentCli: cli, worktreePath: term.path, cliSessionId: term.cliSessionId, env: {}, model: null,
        })
        assert.equal(resumed.err, undefined, resumed.err)
        // The history is drawn again (claude then leaves out its banner): the last turn is on the
        // new screen.
        await shows(resumed.ok, `learn-${cli}.txt`).catch((error) => {
          throw new Error(`${error.message}\nprocesses of the home as the resume began:\n${startedBeside.map(withState).join('\n')}`)
        })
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
        await killLeavesNothing(resumed.ok, term.path, cli)
      })
    })
  }
})
