// The real front end in headless Chromium against `velquist --serve`: every path of the bridge
// once (a command, the SQL facility, an event, a failure, a dialog) and the server's guard.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { request } from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

const TABLES = [
  'context_manifests', 'editor_messages', 'glossary', 'identities', 'learning_entries', 'mcp_servers',
  'merge_session_entries', 'merge_sessions', 'processes', 'project_group_members', 'project_groups', 'projects',
  'provider_credentials', 'provider_models', 'scratch_messages', 'scratch_sessions', 'session_events', 'sessions',
  'skills', 'terminal_transcripts', 'token_budgets', 'token_usage', 'tutor_sessions', 'workstream_messages',
  'workstreams',
]

const byTestId = (page, id) => page.locator(`[data-testid="${id}"]`)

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

describe('velquist --serve in Chromium', { timeout: 180_000 }, () => {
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

  it('loads through the token link into the desktop-shell mode without a console error', async () => {
    assert.equal(new URL(app.page.url()).search, '', 'the token link redirects to the bare origin')
    await byTestId(app.page, 'mode').filter({ hasText: 'desktop shell' }).waitFor()
    await byTestId(app.page, 'health').waitFor()
    assert.deepEqual(app.problems, [])
  })

  it('shows the health check answer', async () => {
    assert.equal(await byTestId(app.page, 'version').textContent(), '0.1.9')
    assert.equal(await byTestId(app.page, 'platform').textContent(), 'linux')
  })

  it('lists the 25 tables of a freshly migrated database', async () => {
    const list = byTestId(app.page, 'tables').locator('li')
    await list.nth(TABLES.length - 1).waitFor()
    assert.deepEqual(await list.allTextContents(), TABLES)
  })

  it('shows a failing command with the back end message unchanged', async () => {
    const error = byTestId(app.page, 'error')
    await error.filter({ hasText: 'not found' }).waitFor()
    assert.equal(await error.textContent(), 'Command probe_missing_command not found')
  })

  it('delivers an event emitted through the back end to every page', async () => {
    // A second page emits; the back end broadcasts, so the first page sees the payload.
    const other = await openApp(browser, server.url)
    try {
      await byTestId(other.page, 'health').waitFor()
      const payload = { n: 7, text: 'hello from the other page' }
      await other.page.evaluate(
        (p) => window.__velquist.invoke('plugin:event|emit', { event: 'app-probe', payload: p }),
        payload,
      )
      const shown = byTestId(app.page, 'last-event')
      await shown.filter({ hasText: 'hello from the other page' }).waitFor()
      assert.deepEqual(JSON.parse(await shown.textContent()), payload)
    } finally {
      await other.context.close()
    }
  })

  it('chooses a folder with the in-page picker and shows it', async () => {
    const parent = join(server.home, 'projects')
    mkdirSync(join(parent, 'demo repo'), { recursive: true })
    mkdirSync(join(parent, 'other'), { recursive: true })
    const page = app.page
    const picker = (role) => page.locator(`[data-velquist-picker="${role}"]`)

    await byTestId(page, 'pick-folder').click()
    await picker('dialog').waitFor()
    await picker('path').fill(parent)
    await picker('go').click()
    await picker('entry').filter({ hasText: 'demo repo' }).click()
    await picker('ok').click()

    await byTestId(page, 'picked').filter({ hasText: 'demo repo' }).waitFor()
    assert.equal(await byTestId(page, 'picked').textContent(), join(parent, 'demo repo'))
    assert.equal(await picker('overlay').count(), 0, 'the picker is gone after choosing')

    // Cancelling answers null, which the page shows as such.
    await byTestId(page, 'pick-folder').click()
    await picker('cancel').click()
    await byTestId(page, 'picked').filter({ hasText: '(cancelled)' }).waitFor()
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
