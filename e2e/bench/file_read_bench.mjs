// The editor's file read through the serve bridge, with no page: the time from the call to the whole
// answer for a 50,000-line file and a 500-line one, and for the same file's diff and baseline (the
// editor's change marks ask for the baseline right after; they used to ask for the diff). A client
// of our own reads the WebSocket, so the figure is the back end's and the socket's, not the
// browser's; "plain request" is the same read as the page's script now sends it, a GET of the text
// route. With --before BINARY the two programs are timed in alternating rounds in one run, so their
// figures share the machine's load (a program without the text route or the baseline shows n/a).
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/file_read_bench.mjs [--lines 50000] [--rounds 15] [--before OLD_BINARY]
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { bridgeClient } from '../lib/bridge_client.mjs'
import { startServe, velquistBinary } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? process.argv[at + 1] : fallback
}
const LINES = Number(option('lines', 50_000))
const ROUNDS = Number(option('rounds', 15))
const before = option('before', null)

const source = (n) =>
  Array.from({ length: n }, (_, i) =>
    i % 10 === 0 ? `// section ${i}` : `export const value${i} = compute(${i}, "label ${i}") // keep ${i % 7}`,
  ).join('\n') + '\n'

async function start(binary) {
  const server = await startServe({ binary })
  const repo = join(server.home, 'big')
  execFileSync('mkdir', ['-p', repo])
  writeFileSync(join(repo, 'big.ts'), source(LINES))
  writeFileSync(join(repo, 'small.ts'), source(500))
  const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: repo })
  git('init', '-q', '-b', 'main')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
  writeFileSync(join(repo, 'big.ts'), `// edited\n${source(LINES)}`)
  const client = await bridgeClient(server)
  return { server, client, repo }
}

async function timed(client, cmd, args) {
  const started = performance.now()
  const answer = await client.call(cmd, args)
  return { ms: performance.now() - started, bytes: answer.bytes }
}

// The read as the page's script sends it; null when the program has no such route.
async function plainRead(server, path) {
  const started = performance.now()
  const res = await fetch(`${server.origin}__velquist/text/read_text_file?${new URLSearchParams({ path })}`, {
    headers: { Authorization: `Bearer ${server.token}` },
  })
  const text = await res.text()
  if (res.status !== 200) return null
  return { ms: performance.now() - started, bytes: Buffer.byteLength(text) }
}

async function timedOrNull(client, cmd, args) {
  try {
    return await timed(client, cmd, args)
  } catch {
    return null
  }
}

async function round(side, times) {
  const { client, repo, server } = side
  const big = await timed(client, 'read_text_file', { path: join(repo, 'big.ts') })
  const small = await timed(client, 'read_text_file', { path: join(repo, 'small.ts') })
  const plain = await plainRead(server, join(repo, 'big.ts'))
  const diff = await timed(client, 'get_file_diff', { worktreePath: repo, filePath: 'big.ts', diffMode: 'unstaged' })
  const baseline = await timedOrNull(client, 'get_file_baseline', { worktreePath: repo, filePath: 'big.ts' })
  times.big.push(big.ms)
  times.small.push(small.ms)
  times.diff.push(diff.ms)
  if (plain) times.plain.push(plain.ms)
  if (baseline) times.baseline.push(baseline.ms)
  times.bytes = big.bytes
}

const sides = [{ name: 'this build', binary: velquistBinary() }]
if (before) sides.unshift({ name: 'before', binary: resolve(before) })
for (const side of sides) {
  Object.assign(side, await start(side.binary))
  side.times = { big: [], small: [], diff: [], plain: [], baseline: [] }
}
try {
  // A round each to warm the page cache and the programs, then alternating rounds.
  for (const side of sides) await round(side, { big: [], small: [], diff: [], plain: [], baseline: [] })
  for (let i = 0; i < ROUNDS; i++) for (const side of sides) await round(side, side.times)
} finally {
  for (const side of sides) {
    side.client?.close()
    await side.server?.stop()
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]
const ms = (list) => (list.length ? `${median(list).toFixed(1)} ms` : 'n/a')
console.log(`file: ${LINES} lines, answer ${(sides[0].times.bytes / 1048576).toFixed(1)} MiB; medians of ${ROUNDS} rounds`)
for (const side of sides) {
  const t = side.times
  console.log(
    `${side.name}: read_text_file ${ms(t.big)} (500 lines: ${ms(t.small)}; as a plain request: ${ms(t.plain)}), get_file_diff ${ms(t.diff)}, get_file_baseline ${ms(t.baseline)}`,
  )
}
if (before) {
  const [old, now] = sides.map((s) => s.times)
  console.log(
    `this build / before: read ${(median(now.big) / median(old.big)).toFixed(2)}, diff ${(median(now.diff) / median(old.diff)).toFixed(2)}` +
      (now.baseline.length ? `; this build's baseline / before's diff (what the change marks wait for): ${(median(now.baseline) / median(old.diff)).toFixed(2)}` : ''),
  )
}
