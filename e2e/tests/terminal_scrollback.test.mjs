// A terminal agent's output stays on its panel: after another screen, after a page reload, and
// after a restart of the program, where the resumed session's own start-up lines show without a
// key typed.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId } from '../lib/app.mjs'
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

  it('after a restart shows the resumed session starting without a key typed', async () => {
    await run.restart()
    await openProject()
    await shows(/Fake claude ready/)
    assert.deepEqual(run.app.problems, [])
  })
})
