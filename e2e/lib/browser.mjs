// Debian's Chromium driven by playwright-core; launch() gives every run a fresh profile.
import { mkdirSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { afterEach } from 'node:test'
import { fileURLToPath } from 'node:url'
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

// Screenshots are kept here (git-ignored). Those of the pages a failing test left go to one folder
// for the whole run, and each one's path is printed beside the failure, so a CI log says where to look.
export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', 'artifacts')
export const FAILURE_SHOTS = join(ARTIFACTS, 'failures')

// Every page opened in this test file; after each test, whatever its pages complained about since
// the last check fails that test, unless the test said it provokes it (`expectProblem`).
const pages = []

const fileName = (text) => text.replace(/[^0-9A-Za-z_.-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 100)

async function shootFailure(t) {
  const open = pages.filter((app) => !app.page.isClosed())
  for (const [index, app] of open.entries()) {
    const name = `${fileName(basename(process.argv[1] ?? 'test', '.test.mjs'))}--${fileName(t.name)}${open.length > 1 ? `-${index + 1}` : ''}.png`
    const path = join(FAILURE_SHOTS, name)
    try {
      mkdirSync(FAILURE_SHOTS, { recursive: true })
      await app.page.screenshot({ path, timeout: 10_000 })
      t.diagnostic(`screenshot of the failing step: ${path}`)
    } catch (error) {
      t.diagnostic(`no screenshot of the failing step (${error.message.split('\n')[0]})`)
    }
  }
}

afterEach(async (t) => {
  const found = []
  for (const app of pages) {
    found.push(...app.problems.slice(app.checked))
    app.checked = app.problems.length
  }
  if (!t.passed || found.length > 0) await shootFailure(t)
  if (found.length > 0) throw new Error(`the page complained:\n  ${found.join('\n  ')}`)
})

/**
 * A page with the app loaded through the token URL, collecting page errors, console errors and
 * console warnings in `problems` (answers of commands not built yet go to `pending` instead).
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
  const allowed = [...expect]
  const note = (text) => {
    if (NOT_BUILT_YET.test(text)) pending.push(text)
    else if (allowed.some((pattern) => pattern.test(text))) expected.push(text)
    else problems.push(text)
  }
  page.on('pageerror', (error) => note(`page error: ${error.message}`))
  page.on('console', (message) => {
    const type = message.type()
    if (type === 'error' || type === 'warning') note(`console ${type}: ${message.text()}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) note(`${response.status()} for ${response.url()}`)
  })
  const app = { context, page, problems, pending, expected, checked: 0, expectProblem: (pattern) => allowed.push(pattern) }
  pages.push(app)
  await page.goto(url, { waitUntil: 'load' })
  return app
}
