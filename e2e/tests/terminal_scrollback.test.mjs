// A terminal agent's output stays on its panel: after another screen, after a page reload, and
// after a restart of the program, where the resumed session's own start-up lines show without a
// key typed. Clicking into the terminal leaves the page where it was.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, settle, waitUntil } from '../lib/app.mjs'
import { makeRepo, openNewProject } from '../lib/repo.mjs'
import { screens } from '../lib/screens.mjs'

const fakes = makeFakeClis({ scenario: { runs: [] } })

describe("a terminal agent's output", () => {
  const run = appOnHome({ env: fakes.env })
  let repo
  const panel = () => byTestId(run.app.page, 'terminal-panel').filter({ visible: true })
  const shows = (text) => panel().locator('.xterm-rows').getByText(text).waitFor({ timeout: 30_000 })
  const openProject = async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'project-view').waitFor()
  }

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { 'cart.ts': 'export const total = 1\n' })
    })
    const page = run.app.page
    await openNewProject(page, repo)
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    await shows(/Fake claude ready/)
    await panel().locator('.xterm').click()
    await page.keyboard.type('hello agent')
    await page.keyboard.press('Enter')
    await shows('received: hello agent')
    // Reloaded as the CLI writes its first turn: the conversation id it names then, seen while no
    // page listens, still reaches the row (the restart below waits for it there).
    await page.reload()
    await byTestId(page, 'project-view').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  it('is there again after Settings and after a reload', async () => {
    const page = run.app.page
    await page.goto(new URL('#/settings', page.url()).href)
    await byTestId(page, 'project-view').waitFor({ state: 'detached' })
    await openProject()
    await shows('received: hello agent')
    await shows(/Fake claude ready/)

    await page.reload()
    await byTestId(page, 'project-view').waitFor()
    await shows('received: hello agent')
    // Drawn once: the kept output and the live chunks are joined, not repeated.
    assert.equal(await panel().locator('.xterm-rows').getByText('received: hello agent').count(), 1)
    await screens(page, 'terminal-scrollback')
    assert.deepEqual(run.app.problems, [])
  })

  it('keeps the page still when a click gives the terminal the focus', async () => {
    const page = run.app.page
    // The terminal's hidden input follows the cursor: many lines put it at the panel's bottom, and
    // a taller window then leaves it at the edge of the canvas, which the focus used to scroll.
    await page.setViewportSize({ width: 1000, height: 700 })
    await panel().locator('.xterm').click()
    for (let i = 0; i < 40; i++) {
      await page.keyboard.type(`line ${i}`)
      await page.keyboard.press('Enter')
    }
    await shows('received: line 39')
    const where = () =>
      page.evaluate(() => {
        const scrolled = []
        const input = document.querySelector('[data-testid="terminal-panel"] .xterm-helper-textarea')
        for (let el = input; el; el = el.parentElement) if (el.scrollTop !== 0) scrolled.push(`${el.tagName} ${el.dataset.testid ?? ''}`)
        return { header: document.querySelector('[data-testid="project-header"]').getBoundingClientRect().top, scrolled }
      })
    for (const size of [{ width: 1400, height: 900 }, { width: 1000, height: 700 }]) {
      await page.setViewportSize(size)
      await page.evaluate(() => document.activeElement?.blur())
      await settle(page)
      assert.deepEqual(await where(), { header: 0, scrolled: [] })
      await panel().locator('.xterm').click()
      await settle(page)
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')), true)
      assert.deepEqual(await where(), { header: 0, scrolled: [] }, `at ${size.width}×${size.height}`)
    }
    await page.setViewportSize({ width: 1400, height: 900 })
    assert.deepEqual(run.app.problems, [])
  })

  it('after a restart shows the resumed session starting without a key typed', async () => {
    // Resumed only once its session id is kept (the CLI's session file is read after it starts).
    const kept = async () => {
      const rows = await invoke(run.app.page, 'plugin:sql|select', {
        db: 'sqlite:velquist.db',
        query: "SELECT cli_session_id FROM workstreams WHERE mode = 'terminal'",
        values: [],
      })
      return rows.ok?.length === 1 && !!rows.ok[0].cli_session_id
    }
    await waitUntil(kept, { what: "the terminal agent's session id in its row" })
    await run.restart()
    await openProject()
    await shows(/Fake claude ready/)
    assert.deepEqual(run.app.problems, [])
  })
})
