// Navigation -> first contentful paint of the app in serve mode, in Chromium, against a plain page
// served from 127.0.0.1 by this script: each page loaded in a fresh browser context (nothing
// cached), one warm-up, then the median of the runs. With two binaries (before, after) prints both
// and their ratio. Uses the browser tests' playwright-core and Chromium (run `npm ci` in e2e/ first).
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

async function medianFcp(browser, url) {
  await fcpOf(browser, url)
  const times = []
  for (let i = 0; i < runs; i++) times.push(await fcpOf(browser, url))
  times.sort((a, b) => a - b)
  return { median: times[Math.floor(times.length / 2)], times }
}

const plainServer = createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(PLAIN))
await new Promise((done) => plainServer.listen(0, '127.0.0.1', done))
const browser = await launchBrowser()
try {
  const plain = await medianFcp(browser, `http://127.0.0.1:${plainServer.address().port}/`)
  console.log(`plain page: first contentful paint ${plain.median.toFixed(0)} ms (median of ${runs})`)
  const ratios = []
  for (const binary of binaries) {
    const server = await startServe({ binary })
    try {
      // The token URL sets the cookie and redirects to "/": measured like a user's first visit.
      const app = await medianFcp(browser, server.url)
      ratios.push(app.median / plain.median)
      console.log(
        `${binary}: first contentful paint ${app.median.toFixed(0)} ms (median of ${runs}), ${(app.median / plain.median).toFixed(2)}x the plain page`,
      )
    } finally {
      await server.stop()
    }
  }
  if (ratios.length === 2) console.log(`ratio second/first: ${(ratios[1] / ratios[0]).toFixed(3)}`)
  console.log(`goal: <= 2x the plain page -> ${ratios.at(-1) <= 2 ? 'met' : 'missed'}`)
} finally {
  await browser.close()
  plainServer.close()
}
