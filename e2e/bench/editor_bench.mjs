// A 50,000-line TypeScript file in the real editor (Chromium, serve mode): the time from the click on
// the file until its first lines are drawn, next to the same for a 500-line file, and the frame
// times while the editor scrolls, a page per frame and a tenth of a page per frame. Goal: first render <= 500 ms, p95 frame
// <= 20 ms while scrolling. The page-per-frame scroll runs twice: straight after opening, when the
// viewport outruns the background parse (lines are drawn plain and highlighted later), and again
// over the same lines once the parse has caught up, so every line is drawn highlighted.
//
//   cd e2e && VELQUIST_BINARY=../build/velquist node bench/editor_bench.mjs [--lines 50000] [--seconds 5] [--profile DIR]
//
// --profile writes CPU profiles (Chrome DevTools' .cpuprofile) and traces (the Performance panel's
// .json) of the big file's opening and of its scrolling into DIR.
import { launchBrowser } from '../lib/browser.mjs'
import { editorSource, openEditorScene, openInEditor, writeEditorRepo } from '../lib/editor_scene.mjs'
import { mainThreadCpu, pageSettled } from '../lib/page_timing.mjs'
import { profileDir, profiled } from '../lib/profile.mjs'
import { startServe } from '../lib/serve.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at >= 0 ? Number(process.argv[at + 1]) : fallback
}
const LINES = option('lines', 50_000)
const SECONDS = option('seconds', 5)

const source = editorSource

// Moves the editor's scroller down by `pageShare` of its height each frame for SECONDS (from the top,
// wrapping at the end or past `wrapAt`), and answers the frame times, sorted, and the furthest
// scroll position reached.
const scrollReach = (pageShare, wrapAt = Infinity) =>
  page.evaluate(
    ([seconds, share, limit]) =>
      new Promise((resolve) => {
        const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller')
        scroller.scrollTop = 0
        const times = []
        let furthest = 0
        const end = performance.now() + seconds * 1000
        let previous = performance.now()
        const tick = (now) => {
          times.push(now - previous)
          previous = now
          furthest = Math.max(furthest, scroller.scrollTop)
          const next = scroller.scrollTop + scroller.clientHeight * share
          scroller.scrollTop = next >= Math.min(limit, scroller.scrollHeight - scroller.clientHeight) ? 0 : next
          if (now < end) requestAnimationFrame(tick)
          else resolve({ times: times.slice(5).sort((a, b) => a - b), furthest })
        }
        requestAnimationFrame(tick)
      }),
    [SECONDS, pageShare, wrapAt === Infinity ? Number.MAX_SAFE_INTEGER : wrapAt],
  )
const scroll = async (pageShare) => (await scrollReach(pageShare)).times

// Puts the scroller at `top` and waits until every line on screen there is highlighted: the parse
// runs from the top of the file, so everything above is parsed too. Each line of the fixture has a
// highlighted token (a keyword or a comment).
async function parsedUpTo(top) {
  await page.evaluate((at) => {
    document.querySelector('[data-testid="code-editor"] .cm-scroller').scrollTop = at
  }, top)
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-testid="code-editor"] .cm-scroller').getBoundingClientRect()
    const shown = [...document.querySelectorAll('[data-testid="code-editor"] .cm-content .cm-line')].filter((line) => {
      const r = line.getBoundingClientRect()
      return r.bottom > box.top && r.top < box.bottom
    })
    return shown.length > 0 && shown.every((line) => line.querySelector('span[class]'))
  })
}

// Types `count` characters on the first line and answers, sorted, the time from each key press to
// the next frame after the editor took it.
async function typeAtTop(count) {
  await page.locator('[data-testid="code-editor"] .cm-content').click()
  await page.keyboard.press('Control+Home')
  await page.evaluate(() => {
    window.__keys = []
    document.querySelector('[data-testid="code-editor"] .cm-content').addEventListener(
      'keydown',
      (event) => {
        const start = event.timeStamp
        requestAnimationFrame(() => requestAnimationFrame((now) => window.__keys.push(now - start)))
      },
      { capture: true },
    )
  })
  // Keys come at a typist's pace, 30 ms apart; the answer waits until every key's frame is counted.
  for (let i = 0; i < count; i++) {
    await page.keyboard.type('x')
    await page.waitForTimeout(30)
  }
  await page.waitForFunction((n) => window.__keys.length >= n, count)
  return page.evaluate(() => window.__keys.slice().sort((a, b) => a - b))
}

let page
const server = await startServe()
const browser = await launchBrowser()
try {
  const repo = writeEditorRepo(server.home, LINES)
  page = await openEditorScene(browser, server, repo)

  const open = (name, firstLine) => openInEditor(page, name, firstLine)
  // The language chunk is fetched once; both timings see it cached.
  await open('warm.ts', '// section 0')
  await pageSettled(page)
  const small = await open('small.ts', '// section 0')
  await pageSettled(page)
  const big = await profiled(page, profileDir(), 'open', () => open('big.ts', '// edited'))
  await page.locator('[data-testid="code-editor"] .cm-change-gutter .cm-gutterElement > div').first().waitFor()
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null)
  // A page per frame (dragging the scroll bar), and a tenth of one (a wheel).
  const paged = await mainThreadCpu(page, () => profiled(page, profileDir(), 'scroll', () => scrollReach(1)))
  const frames = paged.result.times
  // The same lines again once they are parsed: what a page costs drawn highlighted.
  await parsedUpTo(paged.result.furthest)
  const parsedFrames = (await scrollReach(1, paged.result.furthest)).times
  const wheelFrames = await scroll(0.1)
  await page.evaluate(() => {
    const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller')
    scroller.scrollTop = scroller.scrollHeight
  })
  await page.locator('[data-testid="code-editor"] .cm-line').filter({ hasText: `value${LINES - 1} ` }).first().waitFor()
  await page.locator('[data-testid="code-editor"] .cm-change-gutter .cm-gutterElement > div').first().waitFor()
  const drawnAtEnd = await page.locator('[data-testid="code-editor"] .cm-line').filter({ hasText: `value${LINES - 1} ` }).count()
  const marksAtEnd = await page.locator('[data-testid="code-editor"] .cm-change-gutter .cm-gutterElement > div').count()
  // Typing at the top of the big file: from each key press to the frame that shows it.
  const typing = await typeAtTop(40)
  await page.keyboard.press('Control+s')
  await page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"]')?.dataset.dirty)
  await open('small.ts', '// section 0')
  const smallTyping = await typeAtTop(40)
  await page.keyboard.press('Control+s')
  // The same file as plain text: what the syntax mode costs while scrolling.
  await open('big.txt', '// section 0')
  const plainFrames = await scroll(1)

  const p = (list, q) => list[Math.min(list.length - 1, Math.floor(q * list.length))]
  // Frame times come in whole vsyncs, so p95 jumps from 16.7 to 33.3 ms: the share over 20 ms says how near it is.
  const over = (list) => `${((100 * list.filter((t) => t > 20).length) / list.length).toFixed(1)}% of frames over 20 ms`

  console.log(`file: ${LINES} lines (${(source(LINES).length / 1048576).toFixed(1)} MiB), last line drawn after scrolling: ${drawnAtEnd > 0}, with ${marksAtEnd} change marks on screen`)
  console.log(`first render: ${big} ms for ${LINES} lines, ${small} ms for 500 lines (ratio ${(big / Math.max(1, small)).toFixed(2)}; goal <= 500 ms: ${big <= 500 ? 'met' : 'missed'}, ${(big / 500).toFixed(2)} of it)`)
  console.log(`page heap: ${heap === null ? 'n/a' : `${(heap / 1048576).toFixed(1)} MiB`}`)
  const p95 = p(frames, 0.95)
  console.log(
    `frames while scrolling a page per frame: ${frames.length} frames, p50 ${p(frames, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${frames.at(-1).toFixed(1)} ms, ${(paged.cpuMs / (frames.length + 5)).toFixed(1)} ms of main-thread CPU a frame, ${over(frames)} (goal p95 <= 20 ms: ${p95 <= 20 ? 'met' : 'missed'}, ${(p95 / 20).toFixed(2)} of it)`,
  )
  const parsedP95 = p(parsedFrames, 0.95)
  console.log(
    `frames while scrolling a page per frame over the same lines once parsed: p50 ${p(parsedFrames, 0.5).toFixed(1)} ms, p95 ${parsedP95.toFixed(1)} ms, max ${parsedFrames.at(-1).toFixed(1)} ms, ${over(parsedFrames)} (goal p95 <= 20 ms: ${parsedP95 <= 20 ? 'met' : 'missed'}, ${(parsedP95 / 20).toFixed(2)} of it)`,
  )
  console.log(`frames while scrolling a tenth of a page per frame: p50 ${p(wheelFrames, 0.5).toFixed(1)} ms, p95 ${p(wheelFrames, 0.95).toFixed(1)} ms (${(p(wheelFrames, 0.95) / 20).toFixed(2)} of the goal)`)
  console.log(
    `typing at the top: p50 ${p(typing, 0.5).toFixed(1)} ms, p95 ${p(typing, 0.95).toFixed(1)} ms from key press to its frame; 500 lines: p50 ${p(smallTyping, 0.5).toFixed(1)} ms, p95 ${p(smallTyping, 0.95).toFixed(1)} ms (ratio of p95 ${(p(typing, 0.95) / p(smallTyping, 0.95)).toFixed(2)})`,
  )
  console.log(`the same file as plain text, a page per frame: p50 ${p(plainFrames, 0.5).toFixed(1)} ms, p95 ${p(plainFrames, 0.95).toFixed(1)} ms (syntax mode / plain p95: ${(p95 / p(plainFrames, 0.95)).toFixed(2)})`)
} finally {
  await browser.close()
  await server.stop()
}
