// A project of a hundred workstreams in the real page: its view opens on a chat with its messages
// and every workstream's tab and card, keeps all of them across visits (none of the unmerged work is
// archived by the background checks), and is shot in both themes at both window sizes.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { byTestId } from '../lib/app.mjs'
import { makeRepo, seedChats, seedIdentity, seedProject } from '../lib/bench_seed.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { screens } from '../lib/screens.mjs'
import { startServe } from '../lib/serve.mjs'

const COUNT = 100

describe('a project of a hundred workstreams', () => {
  let server
  let browser
  let page
  before(async () => {
    server = await startServe()
    browser = await launchBrowser()
    ;({ page } = await openApp(browser, server.url))
    await page.setViewportSize({ width: 1400, height: 900 })
    await byTestId(page, 'app-layout').waitFor()
    await seedIdentity(page)
    const big = makeRepo(server.home, 'big')
    const names = Array.from({ length: COUNT }, (_, i) => `ws-${i + 1}`)
    // Each branch has a commit of its own, so none counts as merged; all are old enough to be checked.
    big.branches(names.map((n) => `velquist/${n}`))
    await seedProject(page, 'p1', 'big', big.repo)
    await seedChats(page, { projectId: 'p1', path: big.repo, chats: names.map((name, i) => ({ id: `b${i + 1}`, name })), messages: 30 })
    const small = makeRepo(server.home, 'small')
    await seedProject(page, 'p2', 'small', small.repo)
    await seedChats(page, { projectId: 'p2', path: small.repo, chats: [{ id: 's1', name: 'only' }], messages: 3 })
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  const tabs = () => byTestId(page, 'workstream-tabs').locator('[data-workstream-id]')
  const background = () =>
    page.evaluate(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      const records = pinia._s.get('workstreamRecords')
      return { archived: records.workstreams.filter((w) => w.status === 'archived').length, loading: pinia._s.get('workstreams').loading }
    })

  it('opens on a chat with its messages and lists every workstream, visit after visit', async () => {
    for (let visit = 0; visit < 2; visit++) {
      await page.locator('[data-project-id="p1"]').click()
      await byTestId(page, 'chat-output').getByText(/Reply 29 of ws-\d+/).first().waitFor()
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="workstream-tabs"] [data-workstream-id]').length === n, COUNT)
      // The activity panel lists the workstreams of every project: the small one's too.
      assert.equal(await byTestId(page, 'workstream-card').count(), COUNT + 1)
      // The merged-work checks of the visit end with every workstream kept: none is merged.
      await page.waitForFunction(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('workstreams').loading === false)
      assert.deepEqual(await background(), { archived: 0, loading: false })
      assert.equal(await tabs().count(), COUNT)
      await page.locator('[data-project-id="p2"]').click()
      await byTestId(page, 'chat-output').getByText('Reply 3 of only').waitFor()
    }
    await page.locator('[data-project-id="p1"]').click()
    await byTestId(page, 'chat-output').getByText(/Reply 29 of ws-\d+/).first().waitFor()
    const shots = await screens(page, 'big-project')
    assert.equal(shots.length, 4)
  })
})
