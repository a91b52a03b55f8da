// Starts `velquist --serve --port 0` with a home of its own and reads the URL it prints first.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'

const FIRST_LINE = /^Velquist serving at (http:\/\/127\.0\.0\.1:(\d+)\/)\?token=([0-9A-Za-z_-]+)$/

export function velquistBinary() {
  const binary = process.env.VELQUIST_BINARY
  if (!binary) throw new Error('VELQUIST_BINARY must name the velquist executable to test')
  // The program starts in its home folder, so a path relative to here must be made absolute.
  return resolve(binary)
}

/** A fresh temporary home for one or more runs of the program; remove it with `removeHome`. */
export function makeHome() {
  return mkdtempSync(join(tmpdir(), 'velquist-e2e-'))
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true })
}

/**
 * Resolves to { url, origin, port, token, home, output, stop }. `output` collects both streams
 * (shown when a test fails); `stop` ends the process and removes the home. Given a `home` (from
 * makeHome), the run uses it and `stop` leaves it in place, so a later run starts on the same
 * database and settings: a restart of the program. `env` adds variables (such as the fake agent
 * CLIs' environment from tests/fixtures/fake_clis.mjs). `port` asks for a port (0: any free one),
 * so a restart can come back where the page looks for it.
 */
export async function startServe({ binary = velquistBinary(), startTimeoutMs = 30_000, home: given, env: extra = {}, port: wanted = 0 } = {}) {
  const home = given ?? makeHome()
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    ...extra,
  }
  for (const dir of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR']) {
    mkdirSync(env[dir], { recursive: true, mode: 0o700 })
  }

  const child = spawn(binary, ['--serve', '--port', String(wanted)], { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] })
  const output = []
  child.stderr.setEncoding('utf8').on('data', (chunk) => output.push(chunk))
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000)
      await exited
      clearTimeout(timer)
    }
    if (!given) removeHome(home)
  }

  const lines = createInterface({ input: child.stdout })
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within ${startTimeoutMs} ms`)), startTimeoutMs)
    lines.once('line', (line) => {
      clearTimeout(timer)
      resolve(line)
    })
    exited.then(({ code, signal }) => {
      clearTimeout(timer)
      reject(new Error(`velquist exited (${code ?? signal}) before serving`))
    })
    child.once('error', reject)
  }).catch(async (error) => {
    await stop()
    throw new Error(`${error.message}\n${output.join('')}`)
  })
  lines.on('line', (line) => output.push(line + '\n'))

  const match = FIRST_LINE.exec(first)
  if (!match) {
    await stop()
    throw new Error(`unexpected first line: ${JSON.stringify(first)}`)
  }
  const [, origin, port, token] = match
  return { url: `${origin}?token=${token}`, origin, port: Number(port), token, home, output, stop }
}
