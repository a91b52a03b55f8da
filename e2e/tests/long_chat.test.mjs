// A long chat in the real page: it opens at its latest message with only the messages near the
// screen drawn, and scrolled back it reads older pages from the database until the first message,
// each once and in order.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { byTestId } from '../lib/app.mjs'
import { makeRepo, seedChats, seedIdentity, seedProject } from '../lib/bench_seed.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

const MESSAGES = 700

describe('a long chat', () => {
  let server
  let browser
  let page
  before(async () => {
    server = await startServe()
    browser = await launchBrowser()
    ;({ page } = await openApp(browser, server.url))
    await byTestId(page, 'app-layout').waitFor()
    await seedIdentity(page)
    const { repo } = makeRepo(server.home, 'shop')
    await seedProject(page, 'p1', 'shop', repo)
    await seedChats(page, { projectId: 'p1', path: repo, chats: [{ id: 'w1', name: 'long' }], messages: MESSAGES, updatedAt: Date.now() })
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  it('opens at the latest message, draws about a screen, and pages back to the first', async () => {
    await page.locator('[data-project-id="p1"]').click()
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"] button').first().click()
    const output = byTestId(page, 'chat-output')
    // Odd messages are replies: the last one is MESSAGES - 1.
    await output.getByText(`Reply ${MESSAGES - 1} of long`).waitFor()
    const box = output.locator('> div').first()
    const atEnd = await box.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)
    assert.ok(atEnd <= 40, `opens at the end (${atEnd} px above it)`)
    const drawn = await page.locator('[data-testid="chat-message"]').count()
    assert.ok(drawn < 80, `${drawn} rows drawn of the ${MESSAGES} the chat holds`)

    // Scrolled to the top again and again, the first message comes, after every page in between.
    const firstReply = output.getByText('Reply 1 of long:', { exact: false })
    for (let step = 0; step < 200 && !(await firstReply.isVisible()); step++) {
      await box.evaluate((el) => el.scrollTo(0, 0))
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    }
    await firstReply.waitFor()
    const shown = await page.evaluate(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      return pinia._s.get('workstreamChat').messagesOf('w1').map((m) => m.content)
    })
    assert.equal(shown.length, MESSAGES)
    assert.deepEqual(
      shown.filter((c) => c.startsWith('Reply')).map((c) => Number(c.split(' ')[1])),
      Array.from({ length: MESSAGES / 2 }, (_, i) => 2 * i + 1),
    )
    assert.ok((await page.locator('[data-testid="chat-message"]').count()) < 80, 'still about a screen drawn')
  })
})
