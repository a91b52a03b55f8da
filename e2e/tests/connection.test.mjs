// The page and a server that goes away: while it is gone the page says so; when it comes back with
// a new key (a restart) the page says it no longer gets in and takes the new address to get back.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { byTestId, waitForFrame } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { screens } from '../lib/screens.mjs'
import { makeHome, removeHome, startServe } from '../lib/serve.mjs'

describe('a page that loses its server', () => {
  let home, server, browser, app
  const banner = () => byTestId(app.page, 'connection-banner')

  before(async () => {
    home = makeHome()
    server = await startServe({ home })
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
    await waitForFrame(app.page)
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
    removeHome(home)
  })

  it('says the connection is lost, then that the restarted server refuses it, and gets back with the new address', async () => {
    const page = app.page
    // What a page says while its server is gone, and when the restarted one turns its key away.
    for (const pattern of [/the connection to Velquist was lost/, /ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /\b403\b/]) app.expectProblem(pattern)
    assert.equal(await banner().count(), 0)
    await server.stop()
    await page.locator('[data-testid="connection-banner"][data-state="lost"]').waitFor()
    await screens(page, 'connection-lost')

    server = await startServe({ home, port: server.port })
    await page.locator('[data-testid="connection-banner"][data-state="refused"]').waitFor({ timeout: 30_000 })
    const reconnect = banner().locator('[data-action="reconnect"]')
    assert.equal(await reconnect.isDisabled(), true)
    await byTestId(page, 'reconnect-address').fill(`Velquist serving at ${server.url}`)
    await screens(page, 'connection-refused')
    await reconnect.click()
    await waitForFrame(page)
    await page.waitForFunction(() => window.__velquist != null)
    assert.equal(await banner().count(), 0)
    // The page works again: a command reaches the new server.
    const answer = await page.evaluate(() => window.__velquist.invoke('pty_list_sessions', {}))
    assert.deepEqual(answer, [])
    // Calls that were under way when the server went are refused with the lost connection; any
    // other page error is a fault.
    assert.deepEqual(
      app.problems.filter((p) => p.startsWith('page error') && !p.endsWith('the connection to Velquist was lost')),
      [],
    )
  })
})
