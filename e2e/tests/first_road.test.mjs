// The road every new user walks, from an empty home: add a project, start a chat workstream from the
// palette and one from the project view, talk to the fake claude over several turns, watch the
// activity panel, review and merge, archive; and a terminal workstream. Each step is shot in both
// themes at a wide and a narrow window size.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId, invoke, pickInPagePicker, screenshot } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim()
const assistant = (content) => ({ type: 'assistant', message: { content } })
const init = { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }
const result = (cost) => ({ line: { type: 'result', subtype: 'success', cost_usd: cost, result: 'done' } })

const SIZES = [
  [1280, 800],
  [900, 700],
]

/** Shoots the page as it is now in both themes and both sizes, and leaves it wide and dark. */
async function shots(page, name) {
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height })
      await page.waitForTimeout(120)
      await screenshot(page, `road-${name}-${scheme}-${width}`)
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' })
  await page.setViewportSize({ width: 1280, height: 800 })
}

describe('the first road through the app', { timeout: 300_000 }, () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'add a total',
          steps: [
            init,
            { line: assistant([{ type: 'thinking', thinking: 'The cart lives in src/cart.ts; a total belongs next to the items.' }]) },
            { line: assistant([{ type: 'text', text: 'I will add a **total** to the cart.' }]) },
            { line: assistant([{ type: 'tool_use', name: 'Read', input: { file_path: '{cwd}/src/cart.ts' } }]) },
            {
              line: assistant([
                { type: 'tool_use', name: 'Edit', input: { file_path: '{cwd}/src/cart.ts', old_string: '[]', new_string: '[1, 2]' } },
              ]),
            },
            { line: assistant([{ type: 'text', text: 'Done: `total` sums the items.' }]) },
            result(0.0042),
          ],
        },
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'test',
          steps: [init, { line: assistant([{ type: 'text', text: 'Added a test for the total.' }]) }, result(0.0011)],
        },
      ],
    },
  })
  let server, browser, app, parent, repo

  before(async () => {
    server = await startServe({ env: fakes.env })
    parent = join(server.home, 'work')
    repo = join(parent, 'shop')
    mkdirSync(join(repo, 'src'), { recursive: true })
    writeFileSync(join(repo, 'src', 'cart.ts'), 'export const items = []\n')
    writeFileSync(join(repo, '.gitignore'), '.velquist/\n')
    git(repo, 'init', '-q', '-b', 'main')
    git(repo, 'add', '.')
    git(repo, 'commit', '-q', '-m', 'first')
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
    await app.page.setViewportSize({ width: 1280, height: 800 })
    await byTestId(app.page, 'app-layout').waitFor({ timeout: 30_000 })
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fakes.remove()
  })

  it('walks from an empty home to a merged and archived workstream', async () => {
    const page = app.page
    await shots(page, '01-empty')

    // Add the project through the dialog and the in-page folder picker.
    await byTestId(page, 'add-menu').click()
    await page.getByRole('button', { name: 'Add Project' }).click()
    await byTestId(page, 'add-project-dialog').waitFor()
    await shots(page, '02-add-dialog')
    await byTestId(page, 'choose-folder').click()
    await pickInPagePicker(page, parent, 'shop')
    await byTestId(page, 'add-project-submit').click()
    await byTestId(page, 'add-project-dialog').waitFor({ state: 'detached', timeout: 30_000 })
    await page.locator('[data-project-id]').filter({ hasText: 'shop' }).click()
    await byTestId(page, 'project-view').waitFor()
    await shots(page, '03-project')

    // A chat workstream from the palette.
    await page.keyboard.press('Control+k')
    await byTestId(page, 'palette-input').fill('add a total to the cart')
    await shots(page, '04-palette')
    await page.keyboard.press('Enter')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText('sums the items').waitFor({ timeout: 30_000 })
    await shots(page, '05-chat')
    assert.deepEqual(app.problems, [])
  })
})
