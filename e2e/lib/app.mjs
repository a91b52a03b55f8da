// Helpers for driving the real front end: the program on a home that outlives a restart, waiting
// for the frame, calling the bridge from the page, the in-page folder picker, and screenshots kept
// as artifacts.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { ARTIFACTS, launchBrowser, openApp } from './browser.mjs'
import { makeHome, removeHome, startServe } from './serve.mjs'

export { ARTIFACTS }

export const byTestId = (page, id) => page.locator(`[data-testid="${id}"]`)

/** Waits until the start-up gate has opened and the three-column frame is shown. */
export async function waitForFrame(page) {
  await byTestId(page, 'app-layout').waitFor({ timeout: 30_000 })
}

/**
 * The program on a temporary home with a Chromium page showing its frame, for a test file that
 * restarts the program. `start(prepare)` makes the home (handed to `prepare` first), the browser and
 * the first run; `restart` closes the page and the program and starts both again on the same home;
 * `finish` ends everything and removes the home. `home`, `server` and `app` (from openApp) are those
 * of the current run. `env` adds variables to every run (the fake agent CLIs' environment).
 */
export function appOnHome({ env } = {}) {
  const run = { home: undefined, server: undefined, browser: undefined, app: undefined }
  const open = async () => {
    run.server = await startServe({ home: run.home, env })
    run.app = await openApp(run.browser, run.server.url)
    await waitForFrame(run.app.page)
  }
  return Object.assign(run, {
    async start(prepare) {
      run.home = makeHome()
      await prepare?.(run.home)
      run.browser = await launchBrowser()
      await open()
    },
    /** `between(home)` runs while the program is down, e.g. to leave the database as a crash would. */
    async restart(between) {
      await run.app.context.close()
      await run.server.stop()
      await between?.(run.home)
      await open()
    },
    async finish() {
      await run.browser?.close()
      await run.server?.stop()
      if (run.home) removeHome(run.home)
    },
  })
}

/** Calls a command or facility operation through the page's bridge; rejections come back as { err }. */
export function invoke(page, name, args = {}) {
  return page.evaluate(
    ([n, a]) =>
      window.__velquist.invoke(n, a).then(
        (ok) => ({ ok }),
        (err) => ({ err: String(err?.message ?? err) }),
      ),
    [name, args],
  )
}

/** Chooses `folder` (inside `parent`) in the serve mode's in-page folder picker, once it is open. */
export async function pickInPagePicker(page, parent, entryName) {
  const picker = (role) => page.locator(`[data-velquist-picker="${role}"]`)
  await picker('dialog').waitFor()
  // The picker lists its start folder first; a folder typed before that listing arrives would be
  // replaced by it.
  await page.waitForFunction(() => document.querySelector('[data-velquist-picker="path"]')?.value !== '')
  await picker('path').fill(parent)
  await picker('go').click()
  await picker('entry').filter({ hasText: entryName }).first().click()
  await picker('ok').click()
  await picker('overlay').waitFor({ state: 'detached' })
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  const path = join(ARTIFACTS, `${name}.png`)
  // Transitions are finished first, so a theme switch is shot in its final colours.
  await page.screenshot({ path, animations: 'disabled' })
  return path
}

/** The page's root attributes and accent variables, as the appearance code set them. */
export function appearanceOf(page) {
  return page.evaluate(() => {
    const root = document.documentElement
    const style = getComputedStyle(root)
    return {
      theme: root.dataset.theme ?? null,
      accent: style.getPropertyValue('--velquist-accent').trim(),
      hover: style.getPropertyValue('--velquist-accent-hover').trim(),
      muted: style.getPropertyValue('--velquist-accent-muted').trim(),
      surface: style.getPropertyValue('--velquist-surface-0').trim(),
    }
  })
}

/** Shows project `projectId`'s view and opens its editor from the "New" menu. */
export async function openProjectEditor(page, projectId = 'p1') {
  await page.goto(new URL(`#/projects/${projectId}`, page.url()).href)
  await byTestId(page, 'project-view').waitFor()
  await page.locator('[data-action="new-more"]').click()
  await byTestId(page, 'new-menu').locator('[data-mode="editor"]').click()
  await byTestId(page, 'editor-panel').waitFor()
}

/**
 * Waits until `check()` (sync or async) answers something truthy and answers that; fails after
 * `timeout` with `what` in the message. For states outside the page (files, git), which the page's
 * own waits cannot see.
 */
export async function waitUntil(check, { timeout = 30_000, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`waited ${timeout} ms for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

/**
 * Waits until no CSS transition is running and the page has drawn two more frames. Animations are
 * left out: a spinner or the logo may run for as long as the page is open.
 */
export async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'))
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
}
