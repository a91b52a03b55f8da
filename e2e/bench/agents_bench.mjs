// Many agents at once in the real app (Chromium, serve mode, the fake CLIs):
// - typing: the user types into a chat's prompt bar with nothing streaming (what typing alone costs),
//   then while that chat streams about 80 lines a second (a tool call every 25), then while 19 more
//   chats and 6 terminal agents stream as well. With --typing hidden, the second measure is taken
//   while another chat, not on screen, streams instead (what a stream the user is not looking at
//   costs the shown one). Prints key press to character (p50/p95/max), frame
//   times (p95) and the page's main-thread CPU per second for each, and the one stream's own cost (its
//   main-thread time a second less typing alone's, in the same run).
//   Goals with 20 chats and 6 terminals: key p95 <= 50 ms, frame p95 <= 33 ms; one stream <= 100 ms/s.
//   --reply long streams one long reply of paragraphs and code blocks instead (no tool calls), and
//   measures once it holds about a thousand lines.
// - day: 5 chats looping runs (each about 8 s of streaming) for --day-minutes (3; the issue's day is
//   20), every chat's view opened once first. Prints the JS heap after a forced collection at the
//   start and the end and its slope in MiB an hour (goal <= 20), and the DOM's node count.
// - project: a project of 100 workstreams (30 stored messages each): click to its view with a
//   message shown, then twice again after visiting another project (goal <= 1,000 ms).
// With --before OLD_BINARY each part runs for the old build and this one in turn, --rounds times
// with the first side alternating, and the medians are printed side by side with their ratio;
// `uptime` is printed before each run. --before-front-end / --after-front-end DIR serve that side's
// page from a front end vite built into DIR (VELQUIST_DIST_DIR=DIR npx vite build) on its binary, so
// two front ends can be set against each other on one build of the back end.
// The server and Chromium run on --page-cores (4,5) and the fake agents on --agent-cores (6,7), so
// the page is measured on cores of its own; "none" leaves a side unpinned.
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/agents_bench.mjs [--before OLD] [--rounds 1]
//        [--seconds 10] [--day-minutes 3] [--only typing,day,project] [--typing one|hidden|both] [--reply short|long] [--page-cores 4,5] [--agent-cores 6,7]
//        [--profile DIR]  (CPU profiles and traces of the first project open and of each typing part)
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId } from '../lib/app.mjs'
import { callStore, makeRepo, seedChats, seedIdentity, seedProject, statuses } from '../lib/bench_seed.mjs'
import { routeFrontEnd } from '../lib/editor_scene.mjs'
import { mainThreadCpu, pageSettled } from '../lib/page_timing.mjs'
import { profileDir, profiled } from '../lib/profile.mjs'
import { startServe, velquistBinary } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? process.argv[at + 1] : fallback
}
const SECONDS = Number(option('seconds', 10))
const DAY_MINUTES = Number(option('day-minutes', 3))
const ONLY = option('only', 'typing,day,project').split(',')
const BEFORE = option('before', null)
const BEFORE_FRONT_END = option('before-front-end', null)
const AFTER_FRONT_END = option('after-front-end', null)
const ROUNDS = Number(option('rounds', 1))
// --typing one measures the one stream only (quicker, for trying a change to the visible chat);
// --typing hidden a stream in a chat that is not shown.
const TYPING = option('typing', 'both')
const REPLY = option('reply', 'short')
const PAGE_CORES = option('page-cores', '4,5')
const AGENT_CORES = option('agent-cores', '6,7')
// A part that has not finished by then is reported as failed, and the next one runs.
const PART_LIMIT_MS = Number(option('part-limit-s', 900)) * 1000
const CHATS = 20
const TERMINALS = 6
const LINES_PER_SECOND = 80
const OPEN_LIMIT_MS = 60_000

// Wrappers that start a program on the given cores; its children inherit them.
const pinDir = mkdtempSync(join(tmpdir(), 'velquist-pin-'))
process.on('exit', () => rmSync(pinDir, { recursive: true, force: true }))
function pinned(program, cores, name) {
  if (cores === 'none') return program
  const path = join(pinDir, name)
  writeFileSync(path, `#!/bin/sh\nexec taskset -c ${cores} '${program}' "$@"\n`)
  chmodSync(path, 0o755)
  return path
}
// The browser library reads its Chromium when it is loaded.
process.env.VELQUIST_CHROMIUM = pinned(process.env.VELQUIST_CHROMIUM ?? '/usr/lib/chromium/chromium', PAGE_CORES, 'chromium')
const { launchBrowser } = await import('../lib/browser.mjs')

/** The fake CLIs, each started on the agents' cores (they keep their names and records folder). */
function fakeClis() {
  const fakes = makeFakeClis({ scenario })
  if (AGENT_CORES === 'none') return fakes
  const real = join(fakes.root, 'real')
  mkdirSync(real)
  for (const name of readdirSync(join(fakes.root, 'bin'))) {
    renameSync(join(fakes.root, 'bin', name), join(real, name))
    const wrapper = join(fakes.root, 'bin', name)
    writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${AGENT_CORES} '${join(real, name)}' "$@"\n`)
    chmodSync(wrapper, 0o755)
  }
  return fakes
}

// One streaming run: `seconds` of text lines, a tool call every 25th, then the result line. With
// --reply long the lines make one long reply instead: paragraphs of four lines and now and then a
// code block, each followed by a blank line, and no tool calls.
function streamSteps(seconds) {
  const steps = [{ line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }]
  const gap = 1000 / LINES_PER_SECOND
  const text = (t) => ({ type: 'assistant', message: { content: [{ type: 'text', text: t }] } })
  for (let i = 0; i < seconds * LINES_PER_SECOND; i++) {
    const prose = `Line ${i}: the **cart** keeps its items in \`src/cart.ts\`, checked.\n`
    let line
    if (REPLY === 'long') {
      const block = Math.floor(i / 6)
      const at = i % 6
      if (block % 7 === 3) line = text(at === 0 ? '```ts\n' : at === 4 ? '```\n' : at === 5 ? '\n' : `const v${i} = read(${block})\n`)
      else line = text(at === 5 ? '\n' : prose)
    } else if (i % 25 === 24) {
      line = { type: 'assistant', message: { content: [{ type: 'tool_use', id: `t${i}`, name: 'Read', input: { file_path: `src/file${i}.ts` } }] } }
    } else {
      line = text(prose)
    }
    steps.push({ line, sleep: gap })
  }
  steps.push({ line: { type: 'result', subtype: 'success', is_error: false, result: 'done', session_id: '{sessionId}' } })
  return steps
}
// A terminal agent that prints coloured lines, 100 a second, for `seconds`, then waits for input.
function terminalSteps(seconds) {
  const steps = []
  for (let i = 0; i < seconds * 100; i++) steps.push({ crlf: `\u001b[32m●\u001b[0m Reading src/file${i % 97}.ts … ${'x'.repeat(i % 40)}`, sleep: 10 })
  return steps
}

const scenario = {
  runs: [
    { cli: 'claude', mode: 'headless', promptContains: 'stream', steps: streamSteps(240) },
    { cli: 'claude', mode: 'headless', promptContains: 'loop', steps: streamSteps(8) },
    { cli: 'claude', mode: 'terminal', steps: terminalSteps(240) },
  ],
}

const progress = (text) => process.stderr.write(`  .. ${text}\n`)
const uptime = () => execFileSync('uptime', { encoding: 'utf8' }).trim()
const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN
}

// The session of the part running now, closed by the runner when the part overruns its limit.
let open = null

async function session(side, fakes, prepare) {
  const server = await startServe({ binary: pinned(side.binary, PAGE_CORES, `velquist-${side.label}`), env: fakes.env })
  const browser = await launchBrowser()
  const closeAll = async () => {
    await browser.close().catch(() => {})
    await server.stop()
  }
  open = closeAll
  const context = await browser.newContext()
  const page = await context.newPage()
  if (side.frontEnd) await routeFrontEnd(page, side.frontEnd)
  await page.goto(server.url, { waitUntil: 'load' })
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`))
  page.setDefaultTimeout(180_000)
  await byTestId(page, 'app-layout').waitFor()
  await seedIdentity(page)
  await prepare(page, server.home)
  await page.reload()
  await byTestId(page, 'app-layout').waitFor()
  return {
    page,
    async close() {
      await page.screenshot({ path: `artifacts/agents-bench-${Date.now()}.png` }).catch(() => {})
      open = null
      await closeAll()
    },
  }
}

const tab = (page, id) => byTestId(page, 'workstream-tabs').locator(`[data-workstream-id="${id}"] button`).first()

async function openProject(page, id) {
  await page.locator(`[data-project-id="${id}"]`).click()
  await byTestId(page, 'project-view').waitFor()
}

// Types `count` characters into the prompt bar, one every 80 ms; each key's time from the key event
// to the frame that shows its character, and the frame times meanwhile.
async function typeAndMeasure(page, count) {
  const input = byTestId(page, 'prompt-input')
  await input.click()
  await input.fill('')
  await page.evaluate(() => {
    const box = document.querySelector('[data-testid="prompt-input"]')
    window.__keys = []
    window.__frames = []
    let pressed = 0
    // A second measure on the same prompt bar replaces the first one's listeners.
    window.__keyWatch?.abort()
    window.__keyWatch = new AbortController()
    const { signal } = window.__keyWatch
    box.addEventListener('keydown', (e) => (pressed = e.timeStamp), { capture: true, signal })
    box.addEventListener(
      'input',
      () => {
        const at = pressed
        requestAnimationFrame(() => window.__keys.push(performance.now() - at))
      },
      { signal },
    )
    let previous = performance.now()
    window.__framing = true
    const tick = (now) => {
      window.__frames.push(now - previous)
      previous = now
      if (window.__framing) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  // Keys go in every 80 ms whether or not the page has taken the last one (as a user types), so a
  // busy page's queue shows in the figures instead of slowing the typing down.
  const cdp = await page.context().newCDPSession(page)
  const started = Date.now()
  const { cpuMs } = await mainThreadCpu(page, async () => {
    const sent = []
    for (const ch of 'abcdefghij'.repeat(Math.ceil(count / 10)).slice(0, count)) {
      const key = { key: ch, code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0) }
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: ch, unmodifiedText: ch, ...key }))
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }))
      await new Promise((r) => setTimeout(r, 80))
    }
    await Promise.all(sent)
  })
  const seconds = (Date.now() - started) / 1000
  await cdp.detach()
  // Each key's character is drawn before the figures are read.
  await page.waitForFunction((n) => window.__keys.length >= n, count, { timeout: 120_000 }).catch(() => {})
  const { keys, frames } = await page.evaluate(() => {
    window.__framing = false
    return { keys: window.__keys, frames: window.__frames.slice(3) }
  })
  await input.fill('')
  return { keys, frames, cpuPerSecond: cpuMs / seconds }
}

async function typing(side) {
  const fakes = fakeClis()
  const chats = Array.from({ length: CHATS }, (_, i) => `c${i + 1}`)
  const s = await session(side, fakes, async (page, home) => {
    const { repo } = makeRepo(home, 'shop')
    await seedProject(page, 'p1', 'shop', repo)
    await seedChats(page, { projectId: 'p1', path: repo, chats: chats.map((id) => ({ id, name: `chat-${id}` })), updatedAt: Date.now() })
  })
  const { page } = s
  try {
    progress('typing: seeded')
    await openProject(page, 'p1')
    await tab(page, 'c1').click()
    await byTestId(page, 'chat-output').getByText('Reply 1 of chat-c1').waitFor()
    await pageSettled(page)
    // No stream: what typing alone costs this page, the floor under the figures below.
    const none = await profiled(page, profileDir(), `typing-none-${side.label}`, () => typeAndMeasure(page, Math.round(SECONDS * 8)))
    if (TYPING === 'hidden') {
      // Another chat streams while this one stays on screen with nothing streaming.
      await callStore(page, 'workstreamStarting', 'sendFollowUp', 'c2', 'stream two')
      await tab(page, 'c1').click()
      await byTestId(page, 'chat-output').getByText('Reply 1 of chat-c1').waitFor()
      await page.waitForFunction(() => {
        const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
        return pinia._s.get('workstreamChat').messagesOf('c2').some((m) => m.content.includes('Line 40:'))
      })
      await pageSettled(page)
      progress('typing: hidden stream')
      const hidden = await profiled(page, profileDir(), `typing-hidden-${side.label}`, () => typeAndMeasure(page, Math.round(SECONDS * 8)))
      return { none, hidden }
    }
    // One stream: the shown chat.
    await callStore(page, 'workstreamStarting', 'sendFollowUp', 'c1', 'stream one')
    // A long reply is measured once it holds about a thousand lines.
    await byTestId(page, 'chat-output').getByText(REPLY === 'long' ? 'Line 1000:' : 'Line 40:').first().waitFor({ timeout: 60_000 })
    await pageSettled(page)
    progress('typing: one stream')
    const one = await profiled(page, profileDir(), `typing-one-${side.label}`, () => typeAndMeasure(page, Math.round(SECONDS * 8)))
    if (TYPING === 'one') return { none, one }
    // Twenty streams and six terminal agents; the shown chat stays the first one.
    for (const id of chats.slice(1)) await callStore(page, 'workstreamStarting', 'sendFollowUp', id, `stream ${id}`)
    for (let i = 0; i < TERMINALS; i++) {
      await callStore(page, 'workstreamStarting', 'createTerminalWorkstream', 'claude', 'main')
      // Each terminal is shown once, as a user looks at an agent they started.
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="terminal-panel"] .xterm').length >= n, i + 1)
    }
    await tab(page, 'c1').click()
    await byTestId(page, 'prompt-input').waitFor()
    progress('typing: many streams')
    const many = await profiled(page, profileDir(), `typing-many-${side.label}`, () => typeAndMeasure(page, Math.round(SECONDS * 8)))
    return { none, one, many }
  } finally {
    await s.close()
    fakes.remove()
  }
}

async function heapNow(page) {
  const cdp = await page.context().newCDPSession(page)
  try {
    await cdp.send('HeapProfiler.collectGarbage')
    const { usedSize } = await cdp.send('Runtime.getHeapUsage')
    const { nodes } = await cdp.send('Memory.getDOMCounters')
    return { mib: usedSize / 1048576, nodes }
  } finally {
    await cdp.detach()
  }
}

async function day(side) {
  const fakes = fakeClis()
  const chats = ['d1', 'd2', 'd3', 'd4', 'd5']
  const s = await session(side, fakes, async (page, home) => {
    const { repo } = makeRepo(home, 'shop')
    await seedProject(page, 'p1', 'shop', repo)
    await seedChats(page, { projectId: 'p1', path: repo, chats: chats.map((id) => ({ id, name: `day-${id}` })), updatedAt: Date.now() })
  })
  const { page } = s
  try {
    await openProject(page, 'p1')
    let runs = 0
    const startIdle = async () => {
      const now = await statuses(page, chats)
      for (const id of chats) {
        if (now[id] === 'active') continue
        runs += 1
        await callStore(page, 'workstreamStarting', 'sendFollowUp', id, `loop ${runs}`).catch(() => {})
      }
    }
    // Every chat's view is opened once while its first run streams; the first one stays shown.
    await startIdle()
    progress('day: views')
    for (const id of [...chats.slice(1), chats[0]]) {
      await tab(page, id).click()
      await byTestId(page, 'chat-output').waitFor()
    }
    const samples = []
    const t0 = Date.now()
    const end = t0 + DAY_MINUTES * 60_000
    let nextSample = t0
    while (Date.now() < end) {
      if (Date.now() >= nextSample) {
        samples.push({ hours: (Date.now() - t0) / 3_600_000, ...(await heapNow(page)) })
        nextSample += 20_000
      }
      await startIdle()
      await new Promise((r) => setTimeout(r, 500))
    }
    samples.push({ hours: (Date.now() - t0) / 3_600_000, ...(await heapNow(page)) })
    // Least squares over the samples after the first minute's warm-up (all of them on a short day).
    const used = samples.filter((x) => x.hours >= 1 / 60).length >= 3 ? samples.filter((x) => x.hours >= 1 / 60) : samples
    const mean = (f) => used.reduce((a, x) => a + f(x), 0) / used.length
    const mh = mean((x) => x.hours)
    const slope = (f) => used.reduce((a, x) => a + (x.hours - mh) * (f(x) - mean(f)), 0) / used.reduce((a, x) => a + (x.hours - mh) ** 2, 0)
    return { runs, first: samples[0], last: samples.at(-1), heapSlope: slope((x) => x.mib), nodeSlope: slope((x) => x.nodes) }
  } finally {
    await s.close()
    fakes.remove()
  }
}

async function project(side) {
  const fakes = fakeClis()
  const s = await session(side, fakes, async (page, home) => {
    const small = makeRepo(home, 'small')
    small.branches(['velquist/only'])
    await seedProject(page, 'p1', 'small', small.repo)
    await seedChats(page, { projectId: 'p1', path: small.repo, chats: [{ id: 's1', name: 'only' }], messages: 3 })
    // Complete and untouched for long, so the load's merged-work check looks at every branch.
    const big = makeRepo(home, 'big')
    const names = Array.from({ length: 100 }, (_, i) => `ws-${i + 1}`)
    big.branches(names.map((n) => `velquist/${n}`))
    await seedProject(page, 'p2', 'big', big.repo)
    await seedChats(page, { projectId: 'p2', path: big.repo, chats: names.map((name, i) => ({ id: `b${i + 1}`, name })), messages: 30 })
  })
  const { page } = s
  try {
    const times = []
    progress('project: seeded')
    for (let round = 0; round < 3; round++) {
      await openProject(page, 'p1')
      await tab(page, 's1').click()
      await byTestId(page, 'chat-output').getByText('Reply 3 of only').waitFor()
      await pageSettled(page)
      const started = Date.now()
      // A view that takes over a minute is noted as that and not waited for further.
      const shown = await profiled(page, round === 0 ? profileDir() : null, `project-open-${side.label}`, async () => {
        await page.locator('[data-project-id="p2"]').click()
        return byTestId(page, 'chat-output')
          .getByText(/Reply 29 of ws-/)
          .first()
          .waitFor({ timeout: OPEN_LIMIT_MS })
          .then(() => true, () => false)
      })
      times.push(shown ? Date.now() - started : OPEN_LIMIT_MS)
      progress(`project: open ${times.at(-1)} ms`)
      if (!shown) break
    }
    return { times }
  } finally {
    await s.close()
    fakes.remove()
  }
}

const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : 'n/a')
function typingLines(r) {
  const line = (name, m) =>
    `${name}: key p50 ${fmt(quantile(m.keys, 0.5))} ms, key p95 ${fmt(quantile(m.keys, 0.95))} ms, key max ${fmt(Math.max(...m.keys))} ms, ` +
    `frame p95 ${fmt(quantile(m.frames, 0.95))} ms, main thread ${fmt(m.cpuPerSecond, 0)} ms a second (${m.keys.length} keys)`
  // The stream's own cost is taken within each run, so the medians are of that difference.
  if (r.hidden) {
    const hiddenOwn = `hidden stream's own cost: main thread ${fmt(r.hidden.cpuPerSecond - r.none.cpuPerSecond, 0)} ms a second more than typing alone`
    return [line('no stream', r.none), line('hidden stream', r.hidden), hiddenOwn]
  }
  const own = `one stream's own cost: main thread ${fmt(r.one.cpuPerSecond - r.none.cpuPerSecond, 0)} ms a second more than typing alone`
  return [line('no stream', r.none), line('one stream', r.one), own, ...(r.many ? [line(`${CHATS} chats + ${TERMINALS} terminals`, r.many)] : [])]
}
const dayLines = (r) => [
  `day of ${DAY_MINUTES} min, ${r.runs} runs: heap ${fmt(r.first.mib)} -> ${fmt(r.last.mib)} MiB, slope ${fmt(r.heapSlope)} MiB an hour; DOM nodes ${r.first.nodes} -> ${r.last.nodes}, slope ${fmt(r.nodeSlope, 0)} an hour`,
]
const projectLines = (r) => [
  `project of 100 workstreams: open ${r.times.map((t) => `${t >= OPEN_LIMIT_MS ? '>=' : ''}${t} ms`).join(', then ')}`,
]

const parts = { typing: [typing, typingLines], day: [day, dayLines], project: [project, projectLines] }
const after = { label: 'after', binary: velquistBinary(), frontEnd: AFTER_FRONT_END && resolve(AFTER_FRONT_END) }
const before = { label: 'before', binary: BEFORE ? resolve(BEFORE) : velquistBinary(), frontEnd: BEFORE_FRONT_END && resolve(BEFORE_FRONT_END) }
const sides = BEFORE || BEFORE_FRONT_END ? [before, after] : [{ ...after, label: 'this build' }]
// Every number a part printed, in order; a side's figure is the median of its runs.
const numbers = (text) => text.flatMap((l) => [...l.matchAll(/(-?\d+(?:\.\d+)?) (?:ms|MiB)/g)].map((m) => Number(m[1])))
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

async function runPart(run, side) {
  let timer
  const limit = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`not done in ${PART_LIMIT_MS / 1000} s`)), PART_LIMIT_MS)))
  try {
    return await Promise.race([run(side), limit])
  } catch (error) {
    console.log(`  ${side.label}: failed: ${error.message.split('\n')[0]}`)
    await open?.()
    open = null
    return null
  } finally {
    clearTimeout(timer)
  }
}

console.log(`pinned: page (server, Chromium) on cores ${PAGE_CORES}, fake agents on ${AGENT_CORES}; ${ROUNDS} round(s)`)
for (const name of ONLY) {
  const [run, lines] = parts[name]
  const got = new Map(sides.map((side) => [side.label, []]))
  let labels = null
  for (let round = 0; round < ROUNDS; round++) {
    // The side that goes first alternates, so neither always meets the machine first.
    for (const side of round % 2 === 0 ? sides : [...sides].reverse()) {
      console.log(`[${name}, ${side.label}, round ${round + 1}] ${uptime()}`)
      const result = await runPart(run, side)
      if (!result) continue
      const text = lines(result)
      labels ??= text
      got.get(side.label).push(numbers(text))
      for (const l of text) console.log(`  ${side.label}: ${l}`)
    }
  }
  const medians = sides.map((side) => {
    const runs = got.get(side.label)
    return runs.length ? runs[0].map((_, i) => median(runs.map((r) => r[i]).filter(Number.isFinite))) : null
  })
  if (sides.length === 2 && medians.every(Boolean)) {
    const [old, now] = medians
    console.log(`[${name}] medians of ${got.get('before').length} and ${got.get('after').length} runs: before, after, after / before`)
    console.log(`  ${old.map((v, i) => `${fmt(v)} / ${fmt(now[i])} (${fmt(now[i] / v, 2)})`).join('; ')}`)
  }
}
