// The secret sweep of the whole app: a vault password in its environment, an API key and a sign-in
// token saved in its vault, the key also handed to one agent as the page does. With agents
// (headless and in a terminal), a terminal shell and a dev server running, each with a child of
// its own, none of the three may be found in any child's environment (but the key in that one
// agent's), in a log line, in a file outside the vault or in an answer.
import assert from 'node:assert/strict'
import { chmodSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { invoke, waitUntil } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { makeRepo } from '../lib/repo.mjs'
import { startServe, velquistBinary } from '../lib/serve.mjs'

const PASSWORD = 'vault-SENTINEL-5be0c1d9'
const KEY = 'sk-ant-SENTINEL-91f3aa07'
const TOKEN = 'rt-SENTINEL-0c77d2e4'
const SENTINELS = [PASSWORD, KEY, TOKEN]

const hits = (text) => SENTINELS.filter((s) => text.includes(s))

/** Every process below `root` (the app is a subreaper, so detached ones stay below it): pid -> ppid. */
function descendants(root) {
  const parent = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {}
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true
    return false
  }
  return [...parent.keys()].filter(below)
}

const read = (file) => {
  try {
    return readFileSync(file, 'latin1')
  } catch {
    return ''
  }
}
const ppidOf = (pid) => Number(read(`/proc/${pid}/stat`).split(') ')[1]?.split(' ')[1])
const commandOf = (pid) => read(`/proc/${pid}/cmdline`).split('\0').filter(Boolean).join(' ')

/** Every regular file below `dir`, links not followed. */
function filesBelow(dir, out = []) {
  let entries = []
  try {
    entries = readdirSync(dir)
  } catch {
    return out
  }
  for (const name of entries) {
    const path = join(dir, name)
    const info = lstatSync(path)
    if (info.isDirectory()) filesBelow(path, out)
    else if (info.isFile()) out.push(path)
  }
  return out
}

/** The app's own process: the one running our binary with the run's home as its folder. */
function appPid(home) {
  const binary = realpathSync(velquistBinary())
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      if (readlinkSync(`/proc/${name}/exe`) === binary && readlinkSync(`/proc/${name}/cwd`) === home) return Number(name)
    } catch {}
  }
  throw new Error('the app process was not found')
}

const until = (check, what) => waitUntil(check, { what })

describe('secret sweep', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        // A headless agent that stays, with a child of its own.
        { cli: 'claude', mode: 'headless', steps: [{ background: 120 }, { sleep: 120_000 }] },
      ],
    },
  })
  let server
  let browser
  let app
  const answers = []

  const call = async (name, args) => {
    const answer = await invoke(app.page, name, args)
    answers.push({ name, answer })
    return answer
  }

  before(async () => {
    server = await startServe({ env: { ...fakes.env, VELQUIST_VAULT_PASSWORD: PASSWORD } })
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fakes.remove()
  })

  it('finds no secret in children, logs, files or answers', async () => {
    const project = makeRepo(join(server.home, 'project'), { 'README.md': '# shop\n' })
    const worktree = join(project, '.velquist', 'worktrees', 'brave-otter')
    mkdirSync(worktree, { recursive: true })
    writeFileSync(join(project, 'dev.sh'), '#!/bin/sh\nsleep 301 &\nexec sleep 300\n')
    chmodSync(join(project, 'dev.sh'), 0o755)

    // The secrets go into the vault as the settings screens put them there.
    const encoder = new TextEncoder()
    for (const [op, args] of [
      ['initialize', {}],
      ['create_client', { client: 'sweep' }],
      ['save_store_record', { client: 'sweep', key: 'credential:c1', value: Array.from(encoder.encode(KEY)) }],
      ['save_store_record', { client: 'sweep', key: 'oauth:openai', value: Array.from(encoder.encode(TOKEN)) }],
      ['save', {}],
    ]) {
      const { err } = await call(`plugin:vault|${op}`, args)
      assert.equal(err, undefined, `${op}: ${err}`)
    }

    const withKey = '6f1d2c1e-3b4a-4c5d-8e9f-0a1b2c3d4e5f'
    const started = await call('spawn_agent', {
      workstreamId: 'w1', sessionId: withKey, agentCli: 'claude', worktreePath: worktree, prompt: 'sweep',
      env: { ANTHROPIC_API_KEY: KEY }, continueSession: false, contextFiles: [], model: null, effort: null,
    })
    assert.equal(started.err, undefined)
    const terminal = await call('spawn_terminal_agent', {
      workstreamId: 'w2', agentCli: 'codex', worktreePath: worktree, env: {}, model: null,
    })
    assert.equal(terminal.err, undefined)
    const shell = await call('pty_spawn', { workstreamId: 'w3', worktreePath: worktree })
    assert.equal(shell.err, undefined)
    // The shell's own child.
    await call('pty_write', { sessionId: shell.ok, data: 'sleep 302 &\n' })
    const dev = await call('start_dev_server', { projectId: 'p1', command: './dev.sh', cwd: project })
    assert.equal(dev.err, undefined)

    const pid = appPid(server.home)
    assert.deepEqual(hits(read(`/proc/${pid}/environ`)), [PASSWORD], 'the app itself was given the password')

    // Every kind of child is there, each with a child below it.
    const records = await until(() => {
      const all = fakes.records()
      return all.some((r) => r.mode === 'headless') && all.some((r) => r.mode === 'terminal') && all
    }, 'both agents')
    const headless = records.find((r) => r.mode === 'headless').pid
    const children = await until(() => {
      const pids = descendants(pid)
      const commands = pids.map(commandOf)
      const wanted = ['sleep 300', 'sleep 301', 'sleep 302']
      const parents = new Set(pids.map(ppidOf))
      return wanted.every((w) => commands.includes(w)) && parents.has(headless) && pids
    }, 'the agents, the shell, the dev server and their children')
    assert.ok(children.includes(records.find((r) => r.mode === 'terminal').pid))

    // Children's environments: only the agent given the key holds it, and its own child inherits it.
    const keyHolders = new Set([headless, ...children.filter((p) => ppidOf(p) === headless)])
    const found = []
    for (const p of children) {
      for (const secret of hits(read(`/proc/${p}/environ`))) {
        if (!(secret === KEY && keyHolders.has(p))) found.push(`${commandOf(p)} (pid ${p}): ${secret}`)
      }
    }
    assert.deepEqual(found, [], 'secrets in child environments')
    assert.deepEqual(hits(read(`/proc/${headless}/environ`)), [KEY], 'the scan reads what an agent was given')

    // Answers so far (the vault's own reads are not made), then the log and the files.
    await call('kill_agent', { sessionId: withKey })
    await call('pty_kill', { sessionId: terminal.ok })
    await call('pty_kill', { sessionId: shell.ok })
    await call('stop_dev_server', { projectId: 'p1' })
    const inAnswers = answers.filter(({ answer }) => hits(JSON.stringify(answer)).length > 0)
    assert.deepEqual(inAnswers, [], 'secrets in answers')
    const inLog = server.output.join('').split('\n').filter((line) => hits(line).length > 0)
    assert.deepEqual(inLog, [], 'secrets in log lines')

    const vault = join(server.home, '.local/share/com.velquist.app/vault.hold')
    const files = [...filesBelow(server.home), ...filesBelow(fakes.root)]
    assert.ok(files.some((f) => f.endsWith('/.velquist/bin/notify')), 'the hook files are among them')
    assert.ok(files.includes(vault), 'the vault was written')
    const inFiles = files.filter((f) => f !== vault && hits(read(f)).length > 0)
    assert.deepEqual(inFiles, [], 'secrets in files outside the vault')
    assert.deepEqual(hits(read(vault)), [], 'the vault holds them sealed')
  })
})
