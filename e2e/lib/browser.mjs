// Debian's Chromium driven by playwright-core; launch() gives every run a fresh profile.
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

/**
 * A page with the app loaded through the token URL, collecting what the console complains about
 * in `problems` (answers of commands not built yet go to `pending` instead).
 */
export async function openApp(browser, url) {
  const context = await browser.newContext()
  // Waits end on states; the limit only ends a wait that never will, and a slow first run on a
  // loaded machine must not reach it.
  context.setDefaultTimeout(90_000)
  const page = await context.newPage()
  const problems = []
  const pending = []
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('console', (message) => {
    if (message.type() !== 'error') return
    const text = message.text()
    ;(NOT_BUILT_YET.test(text) ? pending : problems).push(`console error: ${text}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`)
  })
  await page.goto(url, { waitUntil: 'load' })
  return { context, page, problems, pending }
}
