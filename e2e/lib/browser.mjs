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

/** A page with the app loaded through the token URL, collecting what the console complains about. */
export async function openApp(browser, url) {
  const context = await browser.newContext()
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`)
  })
  await page.goto(url, { waitUntil: 'load' })
  return { context, page, problems }
}
