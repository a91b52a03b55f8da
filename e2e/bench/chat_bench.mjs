// A long conversation in the real app (Chromium, serve mode, the fake claude): 5,000 stored mixed
// messages (markdown with code, tool calls, thinking, questions, follow-ups), then a follow-up whose
// reply streams 100 chunks a second into the last message. Prints the first render time (click on
// the workstream until its last message is drawn), the page's JavaScript heap, the frame times
// while streaming, and those of 150 wheel steps back through the chat (older pages read on the
// way) with the rows then in the page. Goal: first render <= 500 ms, p95 frame <= 20 ms both times.
//
// --front-end DIR serves the page from a front end vite built into DIR (a trial change) on this binary;
// --profile DIR writes a CPU profile and a trace of the wheel steps back (see lib/profile.mjs).
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/chat_bench.mjs [--messages 5000] [--seconds 5] [--front-end DIR] [--profile DIR]
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId } from '../lib/app.mjs'
import { seedIdentity, sqlOf } from '../lib/bench_seed.mjs'
import { pageSettled } from '../lib/page_timing.mjs'
import { profileDir, profiled } from '../lib/profile.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { routeFrontEnd } from '../lib/editor_scene.mjs'
import { startServe } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? Number(process.argv[at + 1]) : fallback
}
const frontEndAt = process.argv.indexOf('--front-end')
const FRONT_END = frontEndAt >= 0 ? process.argv[frontEndAt + 1] : null
const MESSAGES = option('messages', 5000)
const SECONDS = option('seconds', 5)
const CHUNKS_PER_SECOND = 100

const chunkSteps = []
for (let i = 0; i < SECONDS * CHUNKS_PER_SECOND; i++) {
  chunkSteps.push({ line: { type: 'assistant', message: { content: [{ type: 'text', text: `word${i} ` }] } } }, { sleep: 1000 / CHUNKS_PER_SECOND })
}
const fakes = makeFakeClis({
  scenario: { runs: [{ cli: 'claude', mode: 'headless', steps: [{ line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }, ...chunkSteps] }] },
})
const server = await startServe({ env: fakes.env })
const browser = await launchBrowser()
try {
  const repo = join(server.home, 'work', 'shop')
  mkdirSync(repo, { recursive: true })
  writeFileSync(join(repo, 'README.md'), '# shop\n')
  const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: repo })
  git('init', '-q', '-b', 'main')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
  const worktree = join(repo, '.velquist', 'worktrees', 'long-talk')
  git('worktree', 'add', '-q', '-b', 'velquist/long-talk', worktree)

  const { page } = await openApp(browser, server.url)
  if (FRONT_END) {
    await routeFrontEnd(page, FRONT_END)
    await page.reload()
  }
  // A loaded machine may take long to get there: every wait is for a state, with room to spare.
  page.setDefaultTimeout(120_000)
  await byTestId(page, 'app-layout').waitFor()
  const sql = sqlOf(page)
  // An identity with a key, so the prompt bar is ready to send the follow-up.
  await seedIdentity(page)
  await sql('INSERT INTO projects (id, name, path, default_identity_id, created_at, updated_at) VALUES ($1, $2, $3, $4, 1, 1)', ['p1', 'shop', repo, 'i1'])
  await sql(
    "INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) VALUES ('w1', 'p1', 'long-talk', 'A long conversation', 'complete', 'claude', $1, 'velquist/long-talk', 1, 1)",
    [worktree],
  )
  // The messages come from SQLite itself: five kinds in turn, the text ones markdown with code.
  await sql(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
     INSERT INTO workstream_messages (workstream_id, type, content, tool_name, questions, created_at)
     SELECT 'w1',
       CASE i % 5 WHEN 0 THEN 'text' WHEN 1 THEN 'tool' WHEN 2 THEN 'thinking' WHEN 3 THEN 'status' ELSE (CASE WHEN i % 50 = 4 THEN 'question' ELSE 'text' END) END,
       CASE i % 5
         WHEN 0 THEN 'Step ' || i || ': the **cart** keeps its items in \`src/cart.ts\`.' || char(10) || char(10) || '- one' || char(10) || '- two' || char(10) || char(10) || '\`\`\`ts' || char(10) || 'export const total' || i || ' = (xs: number[]) => xs.reduce((a, b) => a + b, 0)' || char(10) || '\`\`\`'
         WHEN 1 THEN '/r/src/file' || i || '.ts'
         WHEN 2 THEN 'I should look at the tests first, then the cart, then the checkout page number ' || i
         WHEN 3 THEN '> follow-up ' || i
         ELSE 'A plain reply ' || i || ' with a [link](https://example.com/' || i || ')'
       END,
       CASE i % 5 WHEN 1 THEN 'Read' WHEN 4 THEN (CASE WHEN i % 50 = 4 THEN 'AskUserQuestion' END) END,
       CASE WHEN i % 50 = 4 THEN '[{"question":"Which store?","options":[{"label":"Redis","description":"fast"},{"label":"SQLite","description":"simple"}]}]' END,
       i
     FROM n`,
    [MESSAGES],
  )
  await page.reload()
  await byTestId(page, 'app-layout').waitFor()
  await page.locator('[data-project-id="p1"]').click()
  await byTestId(page, 'project-view').waitFor()
  await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"] button').first().waitFor()
  await pageSettled(page)

  // First render: from the click on the workstream until its last stored message is on screen.
  const last = `follow-up ${MESSAGES - ((MESSAGES - 3) % 5)}`
  const started = Date.now()
  await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"] button').first().click()
  await byTestId(page, 'chat-output').getByText(last, { exact: false }).last().waitFor({ timeout: 120_000 })
  const firstRender = Date.now() - started
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null)
  const rows = await page.locator('[data-testid="chat-message"]').count()
  const drawn = await page.locator('[data-testid="chat-message"] .velquist-markdown').count()

  // Streaming: a follow-up whose reply arrives 100 chunks a second; frame times from rAF.
  await page.evaluate(() => {
    window.__frames = []
    let previous = performance.now()
    const tick = (now) => {
      window.__frames.push(now - previous)
      previous = now
      if (window.__frames.length < 100000) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  await byTestId(page, 'prompt-send').and(page.locator(':enabled')).waitFor({ state: 'attached' }).catch(() => {})
  await byTestId(page, 'prompt-input').fill('keep going')
  await byTestId(page, 'prompt-input').press('Enter')
  await byTestId(page, 'chat-output').getByText(`word${SECONDS * CHUNKS_PER_SECOND - 1}`).waitFor({ timeout: 120_000 })
  const frames = await page.evaluate(() => window.__frames.slice(5))
  frames.sort((a, b) => a - b)
  const p = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))]

  // Scrolling back: 150 wheel steps up over the chat, one a frame, as the older pages come in.
  await pageSettled(page)
  const box = await byTestId(page, 'chat-scroller').boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.evaluate(() => {
    window.__scroll = []
    let previous = performance.now()
    window.__scrolling = true
    const tick = (now) => {
      window.__scroll.push(now - previous)
      previous = now
      if (window.__scrolling) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  await profiled(page, profileDir(), 'chat-scroll', async () => {
    for (let step = 0; step < 150; step++) {
      await page.mouse.wheel(0, -240)
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)))
    }
  })
  const scroll = await page.evaluate(() => {
    window.__scrolling = false
    return window.__scroll.slice(2).sort((a, b) => a - b)
  })
  const scrolledRows = await page.locator('[data-testid="chat-message"]').count()
  const sp = (q) => scroll[Math.min(scroll.length - 1, Math.floor(q * scroll.length))]

  console.log(`messages: ${MESSAGES} stored, ${rows} rows in the page, ${drawn} drawn in full`)
  console.log(`first render: ${firstRender} ms (goal <= 500 ms: ${firstRender <= 500 ? 'met' : 'missed'})`)
  console.log(`page heap: ${heap === null ? 'n/a' : `${(heap / 1048576).toFixed(1)} MiB`}`)
  console.log(
    `frames while streaming ${CHUNKS_PER_SECOND} chunks/s: ${frames.length} frames, p50 ${p(0.5).toFixed(1)} ms, p95 ${p(0.95).toFixed(1)} ms, max ${frames.at(-1).toFixed(1)} ms (goal p95 <= 20 ms: ${p(0.95) <= 20 ? 'met' : 'missed'})`,
  )
  console.log(
    `scrolling back 150 wheel steps: ${scroll.length} frames, p50 ${sp(0.5).toFixed(1)} ms, p95 ${sp(0.95).toFixed(1)} ms, ${scroll.filter((f) => f > 50).length} over 50 ms, ${scrolledRows} rows in the page after (goal p95 <= 20 ms: ${sp(0.95) <= 20 ? 'met' : 'missed'})`,
  )
} finally {
  await browser.close()
  await server.stop()
  fakes.remove()
}
