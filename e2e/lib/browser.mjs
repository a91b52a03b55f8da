// Debian's Chromium driven by playwright-core; launch() gives every run a fresh profile.
import { afterEach } from 'node:test'
import { chromium } from 'playwright-core'

export const CHROMIUM = process.env.VELQUIST_CHROMIUM ?? '/usr/lib/chromium/chromium'

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

// Commands of subsystems that are not built yet answer "<name> is not available yet"; a view that
// logs such an answer is not a fault of the page.
const NOT_BUILT_YET = /\bis not available yet\b/

// Every page opened in this test file; after each test, whatever its pages complained about since
// the last check fails that test, unless the test said it provokes it (`expectProblem`).
const pages = []

afterEach(() => {
  const found = []
  for (const app of pages) {
    found.push(...app.problems.slice(app.checked))
    app.checked = app.problems.length
  }
  if (found.length > 0) throw new Error(`the page complained:\n  ${found.join('\n  ')}`)
})

/**
 * A page with the app loaded through the token URL, collecting page errors and console errors in
 * `problems` (answers of commands not built yet go to `pending` instead) and console warnings in
 * `warnings`.
 * `expectProblem(pattern)` (or `expect`, for complaints of the first load) files the complaints a
 * test provokes on purpose under `expected`.
 */
export async function openApp(browser, url, { expect = [] } = {}) {
  const context = await browser.newContext()
  // Waits end on states; the limit only ends a wait that never will, and a slow first run on a
  // loaded machine must not reach it.
  context.setDefaultTimeout(90_000)
  const page = await context.newPage()
  const problems = []
  const pending = []
  const expected = []
  const warnings = []
  const allowed = [...expect]
  const note = (text) => {
    if (NOT_BUILT_YET.test(text)) pending.push(text)
    else if (allowed.some((pattern) => pattern.test(text))) expected.push(text)
    else problems.push(text)
  }
  page.on('pageerror', (error) => note(`page error: ${error.message}`))
  page.on('console', (message) => {
    const type = message.type()
    if (type === 'error') note(`console error: ${message.text()}`)
    // Warnings are kept for reading (a test may assert there are none); they fail no test yet.
    else if (type === 'warning') warnings.push(`console warning: ${message.text()}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) note(`${response.status()} for ${response.url()}`)
  })
  const app = { context, page, problems, pending, expected, warnings, checked: 0, expectProblem: (pattern) => allowed.push(pattern) }
  pages.push(app)
  await page.goto(url, { waitUntil: 'load' })
  return app
}
