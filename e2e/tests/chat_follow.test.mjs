// A streaming chat in the real page: while the user is at the end the view follows the new lines;
// scrolled up it stays where the user put it, and "↓ Latest" takes it back to following. A chat
// that streams while another one is on screen changes nothing in the page's chat view.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId, screenshot } from '../lib/app.mjs'
import { callStore, makeRepo, seedChats, seedIdentity, seedProject } from '../lib/bench_seed.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

// Lines of text with a tool call every tenth, `perSecond` a second, for `count` lines.
function streamSteps(tag, count, perSecond) {
  const steps = [{ line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }]
  for (let i = 0; i < count; i++) {
    const line =
      i % 10 === 9
        ? { type: 'assistant', message: { content: [{ type: 'tool_use', id: `t${i}`, name: 'Read', input: { file_path: `src/${tag}${i}.ts` } }] } }
        : { type: 'assistant', message: { content: [{ type: 'text', text: `${tag} line ${i}: the **cart** keeps its items.\n` }] } }
    steps.push({ line, sleep: 1000 / perSecond })
  }
  steps.push({ line: { type: 'result', subtype: 'success', is_error: false, result: 'done', session_id: '{sessionId}' } })
  return steps
}

const gapToEnd = (box) => box.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)
const frames = (page, n) =>
  page.evaluate((count) => new Promise((resolve) => {
    let left = count
    const tick = () => (--left ? requestAnimationFrame(tick) : resolve(null))
    requestAnimationFrame(tick)
  }), n)

describe('a streaming chat', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        { cli: 'claude', mode: 'headless', promptContains: 'follow', steps: streamSteps('Follow', 400, 40) },
        { cli: 'claude', mode: 'headless', promptContains: 'aside', steps: streamSteps('Aside', 120, 40) },
      ],
    },
  })
  let server
  let browser
  let app
  let page
  before(async () => {
    server = await startServe({ env: fakes.env })
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
    page = app.page
    await byTestId(page, 'app-layout').waitFor()
    await seedIdentity(page)
    const { repo } = makeRepo(server.home, 'shop')
    await seedProject(page, 'p1', 'shop', repo)
    await seedChats(page, {
      projectId: 'p1',
      path: repo,
      chats: [{ id: 'w1', name: 'shown' }, { id: 'w2', name: 'aside' }],
      messages: 60,
      updatedAt: Date.now(),
    })
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
    await page.locator('[data-project-id="p1"]').click()
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"] button').first().click()
    await byTestId(page, 'chat-output').getByText('Reply 59 of shown').waitFor()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
    fakes.remove()
  })

  it('changes nothing in the chat view on screen while another chat streams', async () => {
    // Watched from the moment the view has settled (ten frames in a row with no change, as its
    // rows' late measuring may still move it just after opening); each change is kept as a line
    // saying what changed, for the message.
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          window.__chatMutations = []
          window.__chatWatch = new MutationObserver((records) => {
            for (const r of records) {
              const el = r.target.nodeType === 1 ? r.target : r.target.parentElement
              const where = `${el?.localName}.${[...(el?.classList ?? [])].slice(0, 3).join('.')}`
              window.__chatMutations.push(`${r.type} ${r.attributeName ?? ''} at ${where}`)
            }
          })
          window.__chatWatch.observe(document.querySelector('[data-testid="chat-output"]'), {
            subtree: true,
            childList: true,
            characterData: true,
            attributes: true,
          })
          let quiet = 0
          let left = 600
          const tick = () => {
            quiet = window.__chatMutations.length ? 0 : quiet + 1
            window.__chatMutations = []
            if (quiet >= 10) resolve(null)
            else if (--left) requestAnimationFrame(tick)
            else reject(new Error('the chat view never settled'))
          }
          requestAnimationFrame(tick)
        }),
    )
    await callStore(page, 'workstreamStarting', 'sendFollowUp', 'w2', 'aside work')
    // The other chat's lines reach its store while this view stays as it was.
    await page.waitForFunction(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      return pinia._s.get('workstreamChat').messagesOf('w2').some((m) => m.content.includes('Aside line 40'))
    })
    await frames(page, 5)
    const mutations = await page.evaluate(() => {
      window.__chatWatch.disconnect()
      return window.__chatMutations
    })
    assert.deepEqual(mutations, [], `changes in the shown chat's view:\n${mutations.slice(0, 20).join('\n')}`)
    assert.equal(await byTestId(page, 'chat-output').getByText('Aside line').count(), 0)
  })

  it('follows the end while the user is there, stays put scrolled up, and follows again from "↓ Latest"', async () => {
    const output = byTestId(page, 'chat-output')
    const box = byTestId(page, 'chat-scroller')
    await callStore(page, 'workstreamStarting', 'sendFollowUp', 'w1', 'follow along')
    await output.getByText('Follow line 20:').first().waitFor()
    // At the end through many lines and tool calls, sampled a frame apart.
    let worst = 0
    for (let i = 0; i < 30; i++) {
      await frames(page, 2)
      worst = Math.max(worst, await gapToEnd(box))
    }
    assert.ok(worst <= 40, `followed the end (at most ${worst} px above it)`)

    // Scrolled up, the lines go on arriving below and the view does not move.
    await box.evaluate((el) => el.scrollBy(0, -600))
    await frames(page, 3)
    const top = await box.evaluate((el) => el.scrollTop)
    const lines = async () => page.evaluate(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      return pinia._s.get('workstreamChat').messagesOf('w1').length
    })
    const before = await lines()
    await page.waitForFunction((n) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      return pinia._s.get('workstreamChat').messagesOf('w1').length >= n + 4
    }, before)
    await frames(page, 3)
    assert.equal(await box.evaluate((el) => el.scrollTop), top, 'the view stayed where the user put it')
    assert.ok((await gapToEnd(box)) > 200)
    const latest = output.getByRole('button', { name: '↓ Latest' })
    await latest.waitFor()
    await screenshot(page, 'chat-follow-scrolled-up')

    // Back to the end, it follows again.
    await latest.click()
    await output.getByText(/Follow line (1[5-9]\d|[2-3]\d\d):/).first().waitFor()
    worst = 0
    for (let i = 0; i < 20; i++) {
      await frames(page, 2)
      worst = Math.max(worst, await gapToEnd(box))
    }
    assert.ok(worst <= 40, `followed the end again (at most ${worst} px above it)`)
    assert.equal(await latest.count(), 0)
    await screenshot(page, 'chat-follow-at-end')
    assert.deepEqual(app.problems, [])
  })
})
