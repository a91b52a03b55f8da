// Navigation -> first contentful paint of the app in serve mode, in Chromium, against a plain page
// served from 127.0.0.1 by this script: each page loaded in a fresh browser context (nothing
// cached), one warm-up, then the median of the runs, the pages taken in turn. With two binaries
// (before, after) prints both and their ratio. Uses the browser tests' playwright-core and
// Chromium (run `npm ci` in e2e/ first).
//
//   node bench/first_paint_serve.mjs build/velquist [other/velquist] [--runs 9]
import { createServer } from 'node:http'
import { resolve } from 'node:path'
import { launchBrowser } from '../e2e/lib/browser.mjs'
import { startServe } from '../e2e/lib/serve.mjs'

const args = process.argv.slice(2)
const runsAt = args.indexOf('--runs')
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 9
const binaries = args.map((b) => resolve(b))

const PLAIN = '<!doctype html><html><head><meta charset="utf-8"><title>plain</title></head><body><p>A plain page.</p></body></html>'

async function fcpOf(browser, url) {
  const context = await browser.newContext()
  const page = await context.newPage()
  await page.goto(url, { waitUntil: 'load' })
  const fcp = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const seen = performance.getEntriesByName('first-contentful-paint')[0]
        if (seen) return resolve(seen.startTime)
        new PerformanceObserver((list) => {
          const entry = list.getEntriesByName('first-contentful-paint')[0]
          if (entry) resolve(entry.startTime)
        }).observe({ type: 'paint', buffered: true })
      }),
  )
  await context.close()
  return fcp
}

const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]

const plainServer = createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(PLAIN))
await new Promise((done) => plainServer.listen(0, '127.0.0.1', done))
const servers = []
const browser = await launchBrowser()
try {
  for (const binary of binaries) servers.push(await startServe({ binary }))
  // The token URL sets the cookie and redirects to "/": measured like a user's first visit.
  const targets = [`http://127.0.0.1:${plainServer.address().port}/`, ...servers.map((server) => server.url)]
  for (const url of targets) await fcpOf(browser, url)
  // Run by run in turn, the plain page included, so that a change in the machine's load falls on
  // every side alike.
  const times = targets.map(() => [])
  for (let i = 0; i < runs; i++) for (const [at, url] of targets.entries()) times[at].push(await fcpOf(browser, url))
  const plain = median(times[0])
  console.log(`plain page: first contentful paint ${plain.toFixed(0)} ms (median of ${runs})`)
  const ratios = []
  for (const [at, binary] of binaries.entries()) {
    const app = median(times[at + 1])
    ratios.push(app / plain)
    console.log(
      `${binary}: first contentful paint ${app.toFixed(0)} ms (median of ${runs}), ${(app / plain).toFixed(2)}x the plain page`,
    )
  }
  if (ratios.length === 2) console.log(`ratio second/first: ${(ratios[1] / ratios[0]).toFixed(3)}`)
  console.log(`goal: <= 2x the plain page -> ${ratios.at(-1) <= 2 ? 'met' : 'missed'}`)
} finally {
  await browser.close()
  for (const server of servers) await server.stop()
  plainServer.close()
}
