// The app's code editor against plain CodeMirror: the same 50,000-line file, in the app's editor
// (its change marks covering every line) and in a page of its own holding only CodeMirror with
// `basicSetup` and the same language, packages, box, font size and line height. Both are scrolled
// a page per frame over lines already parsed and a tenth of a page per frame, in turns, and the
// main thread's CPU a frame is printed as ours ÷ plain. Goal: <= 1.15.
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/editor_plain_bench.mjs [--rounds 3] [--seconds 4]
//       [--lines 50000] [--front-end label=DIR ...] [--shots DIR] [--breakdown]
//
// --front-end adds the app with the front end vite built into DIR (a trial change; see
// routeFrontEnd), measured in the same turns. --shots saves each app page's editor in both themes;
// --breakdown prints where each page's main thread spends a frame at either pace, by trace event.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { launchBrowser } from '../lib/browser.mjs'
import { editorSource, openEditorScene, openInEditor, writeEditorRepo } from '../lib/editor_scene.mjs'
import { pageSettled } from '../lib/page_timing.mjs'
import { bundlePlainPages, median, openPlainPage, parsedUpTo, scrollCost } from '../lib/plain_pages.mjs'
import { startServe } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? process.argv[at + 1] : fallback
}
const LINES = Number(option('lines', 50_000))
const SECONDS = Number(option('seconds', 4))
const ROUNDS = Number(option('rounds', 3))
const SHOTS = option('shots', null)
const BREAKDOWN = process.argv.includes('--breakdown')
const frontEnds = process.argv.flatMap((arg, i) => (arg === '--front-end' ? [process.argv[i + 1].split('=')] : []))
// Both passes scroll within the first this many pixels, parsed before measuring.
const WRAP_AT = 100_000
const SCROLLER = '.cm-editor .cm-scroller'

const server = await startServe()
const browser = await launchBrowser()
try {
  const script = await bundlePlainPages()
  const repo = writeEditorRepo(server.home, LINES)
  const pages = []
  for (const [label, dist] of [['ours', null], ...frontEnds]) {
    const page = await openEditorScene(browser, server, repo, { frontEnd: dist })
    await page.emulateMedia({ colorScheme: 'dark' })
    await openInEditor(page, 'big.ts', '// edited')
    // The change marks drawn (where the build has them).
    await page.waitForFunction(() => {
      const column = document.querySelector('[data-testid="code-editor"] .cm-change-gutter')
      return !column || column.querySelector('.cm-gutterElement > div')
    })
    pages.push({ label, page })
  }
  const { page: first } = pages[0]
  const box = await first.locator('[data-testid="code-editor"] .cm-editor').evaluate((el) => {
    const r = el.getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }
  })
  const viewport = first.viewportSize()
  const plain = await openPlainPage(browser, script, viewport, { 'big.ts': `// edited\n${editorSource(LINES)}` })
  await plain.evaluate(async (at) => {
    window.view = window.plainEditor(await (await fetch('/text/big.ts')).text(), at)
  }, box)
  pages.push({ label: 'plain', page: plain })
  for (const { page } of pages) {
    await parsedUpTo(page, SCROLLER, WRAP_AT)
    // The pointer leaves every page alike: the app's pages had it over their file tree, and a page
    // hit-tests under a pointer on each scrolled frame.
    await page.mouse.move(-1, -1)
    await pageSettled(page)
  }

  const results = new Map(pages.map(({ label }) => [label, { paged: [], tenth: [] }]))
  for (let round = 0; round < ROUNDS; round++)
    for (const [kind, share] of [['paged', 1], ['tenth', 0.1]])
      for (const { label, page } of pages) results.get(label)[kind].push(await scrollCost(page, SCROLLER, { share, wrapAt: WRAP_AT, seconds: SECONDS }))

  const cpu = (label, kind) => median(results.get(label)[kind].map((r) => r.cpu))
  console.log(`file: ${LINES} lines; editor box ${Math.round(box.width)}×${Math.round(box.height)} px; ${ROUNDS} rounds of ${SECONDS} s, in turns; medians`)
  for (const [kind, what] of [['paged', 'a page per frame, parsed'], ['tenth', 'a tenth of a page per frame']]) {
    const base = cpu('plain', kind)
    console.log(`scroll ${what}: plain ${base.toFixed(2)} ms of main-thread CPU a frame`)
    for (const { label } of pages.filter((p) => p.label !== 'plain')) {
      const ours = cpu(label, kind)
      const ratio = ours / base
      const runs = results.get(label)[kind].map((r, i) => (r.cpu / results.get('plain')[kind][i].cpu).toFixed(2)).join(', ')
      console.log(`  ${label}: ${ours.toFixed(2)} ms, ÷ plain ${ratio.toFixed(2)} (rounds ${runs}; goal <= 1.15: ${ratio <= 1.15 ? 'met' : 'missed'})`)
    }
  }
  if (BREAKDOWN)
    for (const [share, what] of [[1, 'a page'], [0.1, 'a tenth of a page']])
      for (const { label, page } of pages) {
        const { byName } = await scrollCost(page, SCROLLER, { share, wrapAt: WRAP_AT, seconds: SECONDS, breakdown: true })
        console.log(`where ${what} per frame goes, ${label}: ${byName.slice(0, 12).map(([name, ms]) => `${name} ${ms.toFixed(2)}`).join(', ')}`)
      }
  if (SHOTS) mkdirSync(SHOTS, { recursive: true })
  if (SHOTS)
    for (const { label, page } of pages.filter((p) => p.label !== 'plain'))
      for (const theme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme: theme })
        await page.evaluate((sel) => (document.querySelector(sel).scrollTop = 0), SCROLLER)
        await pageSettled(page)
        await page.screenshot({ path: join(SHOTS, `editor-${label}-${theme}.png`), animations: 'disabled' })
      }
} finally {
  await browser.close()
  await server.stop()
}
