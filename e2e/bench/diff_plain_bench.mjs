// The app's side-by-side diff against a plain `MergeView`: the same two texts of a 10,000-line file
// changed on every seventh line, in the app's change view and in a page of its own holding only
// the merge view (both editors with `basicSetup`, the same language, wrapping and collapsing, box,
// font size and line height). Each is drawn anew and scrolled 60 px a frame straight after drawing,
// then scrolled again once it has settled, in turns; the main thread's CPU a frame is printed as
// ours ÷ plain, with the chunks and the spacers at rest. Goal: <= 1.15.
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/diff_plain_bench.mjs [--rounds 3] [--seconds 4]
//       [--lines 10000] [--front-end label=DIR ...] [--shots DIR] [--breakdown] [--cores 2,3]
//
// --front-end adds the app with the front end vite built into DIR (a trial change; see
// routeFrontEnd), measured in the same turns. --shots saves each app page's diff in both themes;
// --breakdown prints where each page's main thread spends a frame straight after drawing, by trace
// event; --cores runs Chromium on those cores only (the default "none" leaves it unpinned).
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { byTestId } from '../lib/app.mjs'
import { bigTexts, openChangesScene, writeChangesRepo } from '../lib/changes_scene.mjs'
import { framesSteady, pageSettled } from '../lib/page_timing.mjs'
import { bundlePlainPages, median, openPlainPage, scrollCost } from '../lib/plain_pages.mjs'
import { startServe } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? process.argv[at + 1] : fallback
}
const LINES = Number(option('lines', 10_000))
const SECONDS = Number(option('seconds', 4))
const ROUNDS = Number(option('rounds', 3))
const SHOTS = option('shots', null)
const BREAKDOWN = process.argv.includes('--breakdown')
const CORES = option('cores', 'none')
const frontEnds = process.argv.flatMap((arg, i) => (arg === '--front-end' ? [process.argv[i + 1].split('=')] : []))
const SCROLLER = '.cm-mergeView'
const STEP = 60

// The spacers a merge view holds: blocks that pad one side where the other's lines are taller.
const spacers = (page) => page.evaluate(() => document.querySelectorAll('.cm-mergeView .cm-mergeSpacer').length)

// Chromium started through a wrapper that pins it (its children inherit the cores); the browser
// library reads its Chromium when it is loaded.
if (CORES !== 'none') {
  const dir = mkdtempSync(join(tmpdir(), 'velquist-pin-'))
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }))
  const wrapper = join(dir, 'chromium')
  writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${CORES} '${process.env.VELQUIST_CHROMIUM ?? '/usr/lib/chromium/chromium'}' "$@"\n`)
  chmodSync(wrapper, 0o755)
  process.env.VELQUIST_CHROMIUM = wrapper
}
const { launchBrowser } = await import('../lib/browser.mjs')

const server = await startServe()
const browser = await launchBrowser()
try {
  const script = await bundlePlainPages()
  const scene = writeChangesRepo(server.home, 20, LINES)
  const { oldText, newText } = bigTexts(LINES)
  const variants = []
  for (const [label, dist] of [['ours', null], ...frontEnds]) {
    const page = await openChangesScene(browser, server, scene, { frontEnd: dist })
    await page.emulateMedia({ colorScheme: 'dark' })
    const viewer = byTestId(page, 'diff-viewer')
    await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').click()
    await byTestId(page, 'changes-panel').locator('[data-file="big.ts"]').click()
    await viewer.locator('.cm-changedLine').first().waitFor()
    if ((await viewer.getAttribute('data-layout')) !== 'split') await viewer.locator('[data-layout-option="split"]').click()
    await viewer.locator('.cm-mergeView .cm-changedLine').first().waitFor()
    // Drawn anew: back to unified and again side by side.
    const redraw = async () => {
      await viewer.locator('[data-layout-option="unified"]').click()
      await viewer.locator('.cm-mergeView').waitFor({ state: 'detached' })
      await viewer.locator('[data-layout-option="split"]').click()
      await viewer.locator('.cm-mergeView .cm-changedLine').first().waitFor()
    }
    variants.push({ label, page, redraw })
  }
  const { page: first } = variants[0]
  const box = await first.locator(`[data-testid="diff-viewer"] ${SCROLLER}`).evaluate((el) => {
    const r = el.getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }
  })
  const plain = await openPlainPage(browser, script, first.viewportSize(), { old: oldText, new: newText })
  const redrawPlain = async () => {
    await plain.evaluate(async (at) => {
      window.merge?.destroy()
      document.getElementById('host')?.remove()
      const [a, b] = await Promise.all(['/text/old', '/text/new'].map(async (url) => (await fetch(url)).text()))
      window.merge = window.plainMerge(a, b, at)
    }, box)
    await plain.locator('.cm-mergeView .cm-changedLine').first().waitFor()
  }
  variants.push({ label: 'plain', page: plain, redraw: redrawPlain })

  const results = new Map(variants.map(({ label }) => [label, { early: [], settled: [], spacers: [] }]))
  for (let round = 0; round < ROUNDS; round++)
    for (const { label, page, redraw } of variants) {
      const r = results.get(label)
      await redraw()
      r.early.push(await scrollCost(page, SCROLLER, { px: STEP, seconds: SECONDS }))
      await redraw()
      await framesSteady(page)
      await pageSettled(page)
      r.spacers.push(await spacers(page))
      r.settled.push(await scrollCost(page, SCROLLER, { px: STEP, seconds: SECONDS }))
    }

  const plainChunks = await plain.evaluate(() => window.merge.chunks.length)
  console.log(`file: ${LINES} lines, ${plainChunks} chunks (plain MergeView); box ${Math.round(box.width)}×${Math.round(box.height)} px; ${ROUNDS} rounds of ${SECONDS} s, in turns; medians`)
  for (const [kind, what] of [['early', 'straight after drawing'], ['settled', 'settled']]) {
    const cpu = (label) => median(results.get(label)[kind].map((x) => x.cpu))
    const base = cpu('plain')
    console.log(`scroll ${STEP} px a frame ${what}: plain ${base.toFixed(2)} ms of main-thread CPU a frame`)
    for (const { label } of variants.filter((v) => v.label !== 'plain')) {
      const ratio = cpu(label) / base
      const runs = results.get(label)[kind].map((x, i) => (x.cpu / results.get('plain')[kind][i].cpu).toFixed(2)).join(', ')
      console.log(`  ${label}: ${cpu(label).toFixed(2)} ms, ÷ plain ${ratio.toFixed(2)} (rounds ${runs}; goal <= 1.15: ${ratio <= 1.15 ? 'met' : 'missed'})`)
    }
  }
  console.log(`spacers at rest: ${variants.map(({ label }) => `${label} ${results.get(label).spacers.join('/')}`).join(', ')}`)
  if (BREAKDOWN)
    for (const { label, page, redraw } of variants) {
      await redraw()
      await page.bringToFront()
      const { byName } = await scrollCost(page, SCROLLER, { px: STEP, seconds: SECONDS, breakdown: true })
      console.log(`where a frame goes straight after drawing, ${label}: ${byName.slice(0, 12).map(([name, ms]) => `${name} ${ms.toFixed(2)}`).join(', ')}`)
    }
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true })
    for (const { label, page } of variants.filter((v) => v.label !== 'plain'))
      for (const theme of ['dark', 'light']) {
        // A change of theme draws the diff anew; either way it is shown from the top.
        await page.emulateMedia({ colorScheme: theme })
        await pageSettled(page)
        await page.locator(`[data-testid="diff-viewer"] ${SCROLLER} .cm-changedLine`).first().waitFor()
        await page.evaluate((sel) => (document.querySelector(sel).scrollTop = 0), SCROLLER)
        await framesSteady(page)
        await pageSettled(page)
        await byTestId(page, 'diff-viewer').screenshot({ path: join(SHOTS, `diff-${label}-${theme}.png`), animations: 'disabled' })
      }
  }
} finally {
  await browser.close()
  await server.stop()
}
