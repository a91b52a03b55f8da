// The change view of a large working copy in the real app (Chromium, serve mode): a worktree with
// 2,000 changed files, one of them a 10,000-line file changed all the way through. Prints the time
// to first render (click on the mode until the file list is drawn), the time until the big file's
// diff is drawn, the page's JavaScript heap, and the frame times while scrolling the file list and
// the diff, unified and side by side (each scrolled for a few seconds, a fixed step per frame, polls
// of the changes included).
// Goal: first render <= 500 ms, p95 frame <= 20 ms.
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/changes_bench.mjs [--files 2000] [--lines 10000] [--seconds 4] [--profile DIR]
//
// --profile writes CPU profiles and traces of the big diff's scrolling, unified and side by side (straight
// after drawing and settled), into DIR.
import { byTestId, invoke } from '../lib/app.mjs'
import { launchBrowser } from '../lib/browser.mjs'
import { openChangesScene, writeChangesRepo } from '../lib/changes_scene.mjs'
import { framesSteady, mainThreadCpu } from '../lib/page_timing.mjs'
import { profileDir, profiled } from '../lib/profile.mjs'
import { startServe } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? Number(process.argv[at + 1]) : fallback
}
const FILES = option('files', 2000)
const LINES = option('lines', 10000)
const SECONDS = option('seconds', 4)

const server = await startServe()
const browser = await launchBrowser()
try {
  const scene = writeChangesRepo(server.home, FILES, LINES)
  const { worktree } = scene
  const page = await openChangesScene(browser, server, scene)

  const askStarted = Date.now()
  await invoke(page, 'get_worktree_changes', { worktreePath: worktree })
  const askTime = Date.now() - askStarted
  const diffAskStarted = Date.now()
  await invoke(page, 'get_file_diff', { worktreePath: worktree, filePath: 'big.ts', diffMode: 'unstaged' })
  const diffAskTime = Date.now() - diffAskStarted

  // First render: from the click on the mode until the list's first and last rows are laid out.
  const panel = byTestId(page, 'changes-panel')
  const started = Date.now()
  await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').click()
  await panel.locator('[data-section-header="unstaged"]').getByText(`Unstaged (${FILES})`).waitFor({ timeout: 120_000 })
  await panel.locator('[data-file="big.ts"]').waitFor()
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  const firstRender = Date.now() - started
  const rowsInPage = await panel.locator('[data-file]').count()

  const diffStarted = Date.now()
  await panel.locator('[data-file="big.ts"]').click()
  await byTestId(page, 'diff-viewer').locator('.cm-changedLine').first().waitFor({ timeout: 120_000 })
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  const diffRender = Date.now() - diffStarted

  // Scrolls `selector` by `step` pixels a frame for the given time, back and forth, recording frames.
  const scrollFrames = (selector, step) =>
    page.evaluate(
      ([sel, px, ms]) =>
        new Promise((resolve) => {
          const el = document.querySelector(sel)
          const frames = []
          let previous = performance.now()
          const end = previous + ms
          let direction = 1
          const tick = (now) => {
            frames.push(now - previous)
            previous = now
            if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) direction = -1
            else if (el.scrollTop <= 0) direction = 1
            el.scrollTop += direction * px
            if (now < end) requestAnimationFrame(tick)
            else resolve({ frames: frames.slice(3), height: el.scrollHeight })
          }
          requestAnimationFrame(tick)
        }),
      [selector, step, SECONDS * 1000],
    )
  const stats = (frames) => {
    const sorted = [...frames].sort((a, b) => a - b)
    const p = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
    return { count: sorted.length, p50: p(0.5), p95: p(0.95), max: sorted.at(-1) }
  }
  const list = await scrollFrames('[data-testid="changes-list"]', 40)
  const unified = await mainThreadCpu(page, () => profiled(page, profileDir(), 'unified', () => scrollFrames('[data-testid="diff-viewer"] .cm-scroller', 60)))
  const diffScroll = unified.result
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null)
  const splitStarted = Date.now()
  await byTestId(page, 'diff-viewer').locator('[data-layout-option="split"]').click()
  await byTestId(page, 'diff-viewer').locator('.cm-mergeView .cm-changedLine').first().waitFor({ timeout: 120_000 })
  const splitRender = Date.now() - splitStarted
  // Scrolled straight after drawing, and in a new side-by-side view once its first measuring and
  // background parsing are done: the first says what opening it costs, the second what scrolling does.
  const splitEarly = await profiled(page, profileDir(), 'split-early', () => scrollFrames('[data-testid="diff-viewer"] .cm-mergeView', 60))
  await byTestId(page, 'diff-viewer').locator('[data-layout-option="unified"]').click()
  await byTestId(page, 'diff-viewer').locator('.cm-mergeView').waitFor({ state: 'detached' })
  await byTestId(page, 'diff-viewer').locator('[data-layout-option="split"]').click()
  await byTestId(page, 'diff-viewer').locator('.cm-mergeView .cm-changedLine').first().waitFor({ timeout: 120_000 })
  const settled = await framesSteady(page)
  const split = await mainThreadCpu(page, () => profiled(page, profileDir(), 'split', () => scrollFrames('[data-testid="diff-viewer"] .cm-mergeView', 60)))
  const splitScroll = split.result
  // The layout choice is kept in the browser; leave it as the next run expects.
  await byTestId(page, 'diff-viewer').locator('[data-layout-option="unified"]').click()

  const l = stats(list.frames)
  const d = stats(diffScroll.frames)
  const sp = stats(splitScroll.frames)
  const se = stats(splitEarly.frames)
  const verdict = (ok) => (ok ? 'met' : 'missed')
  const cpu = (measured) => `${(measured.cpuMs / measured.result.frames.length).toFixed(1)} ms of main-thread CPU a frame`
  console.log(`worktree: ${FILES} changed files, big.ts ${LINES} lines; ${rowsInPage} file rows in the page`)
  console.log(`back end: get_worktree_changes ${askTime} ms, get_file_diff of big.ts ${diffAskTime} ms`)
  console.log(`first render: ${firstRender} ms (goal <= 500 ms: ${verdict(firstRender <= 500)})`)
  console.log(`big diff drawn: ${diffRender} ms`)
  console.log(`page heap: ${heap === null ? 'n/a' : `${(heap / 1048576).toFixed(1)} MiB`}`)
  console.log(`file list scroll (${list.height}px): ${l.count} frames, p50 ${l.p50.toFixed(1)} ms, p95 ${l.p95.toFixed(1)} ms, max ${l.max.toFixed(1)} ms (goal p95 <= 20 ms: ${verdict(l.p95 <= 20)})`)
  console.log(`unified diff scroll (${diffScroll.height}px): ${d.count} frames, p50 ${d.p50.toFixed(1)} ms, p95 ${d.p95.toFixed(1)} ms, max ${d.max.toFixed(1)} ms, ${cpu(unified)} (goal p95 <= 20 ms: ${verdict(d.p95 <= 20)})`)
  console.log(`side by side: drawn in ${splitRender} ms; scroll straight after drawing: p50 ${se.p50.toFixed(1)} ms, p95 ${se.p95.toFixed(1)} ms, max ${se.max.toFixed(1)} ms`)
  console.log(`side by side, ${settled.steady ? `settled after ${settled.waitedMs} ms more` : `not settled in ${settled.waitedMs} ms`}: scroll (${splitScroll.height}px): ${sp.count} frames, p50 ${sp.p50.toFixed(1)} ms, p95 ${sp.p95.toFixed(1)} ms, max ${sp.max.toFixed(1)} ms, ${cpu(split)} (goal p95 <= 20 ms: ${verdict(sp.p95 <= 20)})`)
} finally {
  await browser.close()
  await server.stop()
}
