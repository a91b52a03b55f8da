// For the benchmarks that set the app's editor and diff against the libraries alone: bundles
// bench/plain/pages.js with the front end's own vite and node_modules (so the packages and
// versions are the app's), serves it to a page of its own, and measures a scroll the same way on
// both pages.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { mainThreadCpu } from './page_timing.mjs'

const HERE = dirname(fileURLToPath(import.meta.url))
const FRONTEND = join(HERE, '..', '..', 'frontend')
const ENTRY = join(HERE, '..', 'bench', 'plain', 'pages.js')
const ORIGIN = 'http://plain.bench'

/** The plain pages' script, built once: the bare imports resolve as the front end's own do. */
export async function bundlePlainPages() {
  const { build } = await import(pathToFileURL(join(FRONTEND, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href)
  const out = mkdtempSync(join(tmpdir(), 'velquist-plain-'))
  const fromFrontend = join(FRONTEND, 'src', 'main.ts')
  try {
    await build({
      configFile: false,
      logLevel: 'warn',
      root: dirname(ENTRY),
      plugins: [
        {
          name: 'resolve-from-the-front-end',
          enforce: 'pre',
          resolveId(id, importer) {
            if (importer === ENTRY && id.startsWith('@')) return this.resolve(id, fromFrontend, { skipSelf: true })
            return null
          },
        },
      ],
      build: { rolldownOptions: { checks: { pluginTimings: false } }, outDir: out, emptyOutDir: true, target: 'es2022', minify: true, lib: { entry: ENTRY, formats: ['es'], fileName: () => 'pages.js' } },
    })
    return readFileSync(join(out, 'pages.js'), 'utf8')
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

/** A page in its own context holding the bundle, sized as `viewport`; `text` is served at /text/<name>. */
export async function openPlainPage(browser, script, viewport, texts) {
  const context = await browser.newContext({ viewport })
  const page = await context.newPage()
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    if (path === '/') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><style>html,body{margin:0;height:100%}.cm-mergeView{height:100%}</style><body></body><script type="module" src="/pages.js"></script>' })
    if (path === '/pages.js') return route.fulfill({ contentType: 'text/javascript', body: script })
    const name = path.replace(/^\/text\//, '')
    if (name in texts) return route.fulfill({ contentType: 'text/plain', body: texts[name] })
    return route.fulfill({ status: 404, body: '' })
  })
  await page.goto(`${ORIGIN}/`)
  await page.waitForFunction(() => typeof window.plainEditor === 'function')
  return page
}

/**
 * Moves `selector`'s scroll position down by `share` of its height (or by `px`) each frame for
 * `seconds`, from the top, back to the top past `wrapAt`; answers the main thread's CPU a frame,
 * the frame times' p95 and the share of frames over 20 ms; with `breakdown`, where the main
 * thread's time went instead (see mainThreadBreakdown).
 */
export async function scrollCost(page, selector, { share = 0, px = 0, wrapAt = Number.MAX_SAFE_INTEGER, seconds, breakdown = false }) {
  await page.bringToFront()
  const run = () =>
    page.evaluate(
      ([sel, part, step, limit, ms]) =>
        new Promise((resolve, reject) => {
          const scroller = document.querySelector(sel)
          scroller.scrollTop = 0
          const times = []
          const end = performance.now() + ms
          let previous = performance.now()
          // A page that stops drawing (hidden, throttled) would otherwise leave the run waiting forever.
          let stalled
          const watch = () => {
            clearTimeout(stalled)
            stalled = setTimeout(() => reject(new Error(`no frame drawn for 10 s while scrolling ${sel}`)), 10_000)
          }
          const tick = (now) => {
            watch()
            times.push(now - previous)
            previous = now
            const next = scroller.scrollTop + (step || scroller.clientHeight * part)
            scroller.scrollTop = next >= Math.min(limit, scroller.scrollHeight - scroller.clientHeight) ? 0 : next
            if (now < end) requestAnimationFrame(tick)
            else {
              clearTimeout(stalled)
              resolve(times)
            }
          }
          watch()
          requestAnimationFrame(tick)
        }),
      [selector, share, px, wrapAt, seconds * 1000],
    )
  if (breakdown) {
    const traced = await mainThreadBreakdown(page, run, (times) => times.length)
    return { byName: traced.byName }
  }
  const measured = await mainThreadCpu(page, run)
  const times = measured.result.slice(3).sort((a, b) => a - b)
  return {
    cpu: measured.cpuMs / measured.result.length,
    p95: times[Math.min(times.length - 1, Math.floor(0.95 * times.length))],
    over: times.filter((t) => t > 20).length / times.length,
  }
}

/**
 * Puts `selector`'s scroller at `top` and waits until every line on screen there is highlighted:
 * the parse runs from the top, so everything above is parsed too (each line of the fixtures has a
 * highlighted token).
 */
export async function parsedUpTo(page, selector, top) {
  await page.evaluate(([sel, at]) => (document.querySelector(sel).scrollTop = at), [selector, top])
  await page.waitForFunction((sel) => {
    const scroller = document.querySelector(sel)
    const box = scroller.getBoundingClientRect()
    const shown = [...scroller.querySelectorAll('.cm-content .cm-line')].filter((line) => {
      const r = line.getBoundingClientRect()
      return r.bottom > box.top && r.top < box.bottom
    })
    return shown.length > 0 && shown.every((line) => line.querySelector('span[class]'))
  }, selector)
}

export const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

/**
 * Runs `work` under a trace and answers the renderer main thread's self time by trace event name
 * (style recalc is "UpdateLayoutTree", layout "Layout", script "FunctionCall" and the like), in ms
 * a frame over `frames()` frames, the largest first.
 */
export async function mainThreadBreakdown(page, work, frames) {
  const browser = page.context().browser()
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] })
  const result = await work()
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString())
  const mains = traceEvents.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`)
  // The page's thread is the busiest renderer main thread in the trace.
  const busy = new Map()
  for (const e of traceEvents) if (e.ph === 'X' && mains.includes(`${e.pid}:${e.tid}`)) busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0))
  const thread = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0]
  const events = traceEvents.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === thread && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  const self = new Map()
  const open = []
  for (const e of events) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop()
    if (open.length) self.set(open.at(-1).name, (self.get(open.at(-1).name) ?? 0) - e.dur)
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur)
    open.push(e)
  }
  const count = frames(result)
  return { result, byName: [...self].map(([name, us]) => [name, us / 1000 / count]).filter(([, ms]) => ms >= 0.05).sort((a, b) => b[1] - a[1]) }
}
