// The real front end in headless Chromium against `velquist --serve`: the start-up gate, every path
// of the bridge once (a command, the SQL facility, an event, a failure, the folder picker) and the
// server's guard.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { request } from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { byTestId, invoke, pickInPagePicker, waitForFrame } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

const TABLES = [
  'context_manifests', 'editor_messages', 'glossary', 'identities', 'learning_entries', 'mcp_servers',
  'merge_session_entries', 'merge_sessions', 'processes', 'project_group_members', 'project_groups', 'projects',
  'provider_credentials', 'provider_models', 'scratch_messages', 'scratch_sessions', 'session_events', 'sessions',
  'skills', 'terminal_transcripts', 'token_budgets', 'token_usage', 'tutor_sessions', 'workstream_messages',
  'workstreams',
]
const TABLES_QUERY =
  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' " +
  "AND name NOT LIKE '\\_%' ESCAPE '\\' ORDER BY name"

/** A plain GET without a browser: status and headers, nothing followed. */
function get(origin, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(new URL(path, origin), { method: 'GET', headers }, (res) => {
      res.resume()
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }))
    })
    req.on('error', reject)
    req.end()
  })
}

describe('velquist --serve in Chromium', () => {
  let server
  let browser
  let app

  before(async () => {
    server = await startServe()
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  it('opens the start-up gate into the frame at "#/projects" without a console error', async () => {
    assert.equal(new URL(app.page.url()).search, '', 'the token link redirects to the bare origin')
    await waitForFrame(app.page)
    assert.equal(new URL(app.page.url()).hash, '#/projects')
    assert.equal(await app.page.title(), 'Velquist')
    assert.equal(await app.page.locator('#app').count(), 1)
    assert.deepEqual(app.problems, [])
  })

  it('paints the start-up screen while the bridge and the style sheet still load, and runs the app with both in', async () => {
    const context = await browser.newContext()
    try {
      const page = await context.newPage()
      // The app's mount replaces the start-up screen: what the page had at that moment.
      await page.addInitScript(() => {
        new MutationObserver((changes, observer) => {
          const replaced = changes.some((c) => [...c.removedNodes].some((n) => n.classList?.contains('velquist-splash')))
          if (!replaced) return
          observer.disconnect()
          const sheet = document.querySelector('link[data-app-style]')
          window.__atMount = {
            bridge: typeof window.__velquist?.invoke === 'function',
            styled: sheet?.sheet != null && sheet.sheet.cssRules.length > 0 && matchMedia(sheet.sheet.media.mediaText).matches,
          }
        }).observe(document, { childList: true, subtree: true })
      })
      let release
      const held = new Promise((resolve) => (release = resolve))
      const holding = []
      for (const pattern of ['**/__velquist/bridge.js', '**/assets/*.css']) {
        await page.route(pattern, async (route) => {
          holding.push(new URL(route.request().url()).pathname)
          await held
          await route.continue()
        })
      }
      await page.goto(server.url, { waitUntil: 'commit' })
      const painted = await page.evaluate(
        () =>
          new Promise((resolve) => {
            new PerformanceObserver((list) => {
              if (list.getEntriesByName('first-contentful-paint').length > 0) resolve(true)
            }).observe({ type: 'paint', buffered: true })
            setTimeout(() => resolve(false), 60_000)
          }),
      )
      assert.equal(painted, true, 'no first paint while the bridge and the style sheet were held')
      assert.equal(holding.length, 2, `both were asked for and held: ${holding}`)
      assert.equal(await page.locator('.velquist-splash').count(), 1, 'the start-up screen is what was painted')
      assert.equal(await page.evaluate(() => window.__atMount), undefined, 'the app ran before its bridge and styles')
      release()
      await waitForFrame(page)
      assert.deepEqual(await page.evaluate(() => window.__atMount), { bridge: true, styled: true })
    } finally {
      await context.close()
    }
  })

  it('answers the health check, and the rail shows the same version', async () => {
    const { ok } = await invoke(app.page, 'health_check')
    assert.equal(ok.version, '0.1.9')
    assert.equal(ok.platform, 'linux')
    assert.equal((await byTestId(app.page, 'app-version').textContent()).trim(), `v${ok.version}`)
  })

  it('has migrated the database before the frame opened: 25 tables', async () => {
    const { ok } = await invoke(app.page, 'plugin:sql|select', { db: 'sqlite:velquist.db', query: TABLES_QUERY, values: [] })
    assert.deepEqual(
      ok.map((row) => row.name),
      TABLES,
    )
  })

  it('rejects a failing command with the back end message unchanged', async () => {
    assert.deepEqual(await invoke(app.page, 'probe_missing_command'), { err: 'Command probe_missing_command not found' })
  })

  it('delivers an event emitted through the back end to every page', async () => {
    await app.page.evaluate(() => {
      window.__probeEvents = []
      return window.__velquist.listen('app-probe', (payload) => window.__probeEvents.push(payload))
    })
    const other = await openApp(browser, server.url)
    try {
      await waitForFrame(other.page)
      const payload = { n: 7, text: 'hello from the other page' }
      await invoke(other.page, 'plugin:event|emit', { event: 'app-probe', payload })
      await app.page.waitForFunction(() => window.__probeEvents.length > 0)
      assert.deepEqual(await app.page.evaluate(() => window.__probeEvents), [payload])
      assert.deepEqual(other.problems, [])
    } finally {
      await other.context.close()
    }
  })

  it('chooses a folder with the in-page picker from the add-project dialog', async () => {
    const parent = join(server.home, 'projects')
    mkdirSync(join(parent, 'demo repo'), { recursive: true })
    const page = app.page
    await byTestId(page, 'add-menu').click()
    await page.getByRole('button', { name: 'Add Project' }).click()
    await byTestId(page, 'add-project-dialog').waitFor()

    // Cancelling the picker keeps the dialog as it was.
    await byTestId(page, 'choose-folder').click()
    await page.locator('[data-velquist-picker="cancel"]').click()
    assert.equal((await byTestId(page, 'choose-folder').textContent()).trim(), 'Choose a folder...')

    await byTestId(page, 'choose-folder').click()
    await pickInPagePicker(page, parent, 'demo repo')
    await byTestId(page, 'choose-folder').filter({ hasText: 'demo repo' }).waitFor()
    assert.equal(await byTestId(page, 'project-name').inputValue(), 'demo repo')
    await page.getByRole('button', { name: 'Cancel' }).click()
    await byTestId(page, 'add-project-dialog').waitFor({ state: 'detached' })
    assert.deepEqual(app.problems, [])
  })

  it('refuses requests without the token', async () => {
    for (const [path, headers] of [
      ['/', {}],
      ['/index.html', {}],
      ['/?token=not-the-token', {}],
      ['/', { authorization: 'Bearer not-the-token' }],
      ['/', { cookie: 'velquist_token=not-the-token' }],
    ]) {
      assert.equal((await get(server.origin, path, headers)).status, 403, `${path} ${JSON.stringify(headers)}`)
    }
    const page = await browser.newPage()
    try {
      const response = await page.goto(server.origin)
      assert.equal(response.status(), 403)
    } finally {
      await page.context().close()
    }
    // The right token redirects once and sets a cookie scripts cannot read.
    const granted = await get(server.origin, `/?token=${server.token}`)
    assert.equal(granted.status, 303)
    assert.match(String(granted.headers['set-cookie']), /HttpOnly/)
    assert.match(String(granted.headers['set-cookie']), /SameSite=Strict/)
    assert.equal((await get(server.origin, '/', { authorization: `Bearer ${server.token}` })).status, 200)
  })
})
