// The road every new user walks, from an empty home: add a project, start a chat workstream from the
// palette and one from the project view, talk to the fake claude over several turns, watch the
// activity panel, review and merge, archive; and a terminal workstream. Each step is shot in both
// themes at a wide and a narrow window size.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId, pickInPagePicker, screenshot, settle, waitUntil } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { addSignedInIdentity } from '../lib/repo.mjs'
import { startServe } from '../lib/serve.mjs'

const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim()
const assistant = (content) => ({ type: 'assistant', message: { content } })
const init = { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }
const result = (cost) => ({ line: { type: 'result', subtype: 'success', cost_usd: cost, result: 'done' } })

const SIZES = [
  [1280, 800],
  [900, 700],
]

/** The prompt bar's controls lie wholly inside the window: a short one must not push them out. */
async function barControlsInView(page, width, height) {
  for (const id of ['prompt-attach', 'prompt-send']) {
    const box = await byTestId(page, id).boundingBox()
    assert.ok(box && box.y >= 0 && box.y + box.height <= height, `${id} at ${width}x${height}: ${JSON.stringify(box)}`)
  }
}

/** Shoots the page as it is now in both themes and both sizes, and leaves it wide and dark. */
async function shots(page, name, check) {
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height })
      await settle(page)
      await screenshot(page, `road-${name}-${scheme}-${width}`)
      if (check) await check(page, width, height)
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' })
  await page.setViewportSize({ width: 1280, height: 800 })
}

describe('the first road through the app', () => {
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
    // A developer's machine knows who commits.
    writeFileSync(join(server.home, '.gitconfig'), '[user]\n\tname = Dev\n\temail = dev@example.com\n')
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

  const text = (locator) => locator.innerText()
  const tab = (page, label) => page.locator('[data-testid="workstream-tabs"] button').filter({ hasText: label }).first()

  it('walks from an empty home to a merged and archived workstream', async () => {
    const page = app.page
    assert.match(await text(byTestId(page, 'nav-rail')), /No projects yet/)
    assert.match(await text(byTestId(page, 'canvas')), /Add a project or start a scratch session/)
    assert.match(await text(byTestId(page, 'activity-panel')), /No active workstreams/)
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
    await byTestId(page, 'project-empty').getByText('Type a prompt below to start a workstream').waitFor()
    // The visit's fetch and pull has no remote to talk to, and says nothing about it.
    await page.locator('[data-action="fetch-pull"]:not([data-done="0"])').waitFor()
    assert.equal(await byTestId(page, 'project-error').count(), 0)
    assert.equal(await page.locator('[data-action="fetch-pull"]').getAttribute('data-result'), '')
    await shots(page, '03-project')

    // A chat workstream from the palette: the streamed turn with its thinking, tool call and cost.
    await page.keyboard.press('Control+k')
    await byTestId(page, 'palette-input').fill('add a total to the cart')
    assert.match(await text(byTestId(page, 'palette-project')), /shop/)
    await shots(page, '04-palette')
    await page.keyboard.press('Enter')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText('sums the items').waitFor({ timeout: 30_000 })
    assert.match(await text(chat.locator('[data-testid="chat-prompt"]')), /add a total to the cart/)
    assert.match(await text(chat.locator('[data-testid="thinking-row"]')), /Thinking/)
    assert.match(await text(chat.locator('[data-testid="tool-row"]').filter({ hasText: 'Read' })), /src\/cart\.ts/)
    await chat.getByText('$0.0042').waitFor()
    // The activity panel lists it as complete, with a review button, and the turn in "Recent".
    const card = byTestId(page, 'workstream-card').filter({ hasText: 'add a total to the cart' })
    assert.match(await text(card), /Review/)
    await byTestId(page, 'recent').getByText('Completed').waitFor()
    await shots(page, '05-chat', barControlsInView)

    // Without an identity the bar says so and offers to configure one.
    await page.getByText('No identity configured -- add one in project settings').waitFor()
    await page.getByRole('button', { name: 'Configure' }).click()
    await byTestId(page, 'project-settings-panel').waitFor()
    await shots(page, '06-configure', barControlsInView)
    // In a short window the open settings scroll within their share and leave room for the chat.
    await page.setViewportSize({ width: 900, height: 700 })
    await page.waitForFunction(() => {
      const settings = document.querySelector('[data-testid="project-settings"]')
      const view = document.querySelector('[data-testid="project-view"]').getBoundingClientRect()
      const input = document.querySelector('[data-testid="prompt-input"]').getBoundingClientRect()
      return settings.scrollHeight > settings.clientHeight && settings.clientHeight <= view.height * 0.46 && input.bottom <= window.innerHeight
    })
    await page.setViewportSize({ width: 1280, height: 800 })

    // An identity with the CLI's own sign-in, as the settings screen makes it.
    await addSignedInIdentity(page)
    await page.reload()
    await tab(page, 'add a total').click()
    await chat.getByText('sums the items').waitFor({ timeout: 30_000 })

    // A follow-up turn continues the conversation in the same worktree.
    const first = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('add a total'))
    const input = byTestId(page, 'prompt-input')
    await input.fill('now add a test')
    await input.press('Enter')
    await chat.getByText('Added a test for the total.').waitFor({ timeout: 30_000 })
    assert.match(await text(chat.locator('[data-testid="follow-up"]')), /now add a test/)
    const second = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('now add a test'))
    assert.equal(second.cwd, first.cwd)
    assert.ok(second.argv.includes('--continue'), second.argv.join(' '))
    await shots(page, '07-follow-up')

    // The agent's edit, as it lands in the worktree, shows in the change view.
    writeFileSync(join(first.cwd, 'src', 'cart.ts'), 'export const items = [1, 2]\nexport const total = () => items.reduce((a, b) => a + b, 0)\n')
    await page.getByRole('tab', { name: 'changes' }).click()
    await page.getByText('cart.ts', { exact: true }).first().waitFor({ timeout: 15_000 })
    await shots(page, '08-changes')

    // Review from the activity panel: only the agent's file is in it; then the checks and the merge.
    await card.getByRole('button', { name: 'Review' }).click()
    const files = byTestId(page, 'review-files')
    await files.getByText('src/cart.ts').waitFor()
    assert.deepEqual(await files.locator('li').allInnerTexts().then((rows) => rows.map((r) => r.split('\n')[1] ?? r)), ['src/cart.ts'])
    await shots(page, '09-review')
    await page.locator('[data-action="review-apply"]').click()
    await page.locator('[data-fix]').first().click({ timeout: 15_000 })
    await page.locator('[data-action="confirm-apply"]').click({ timeout: 15_000 })
    await byTestId(page, 'recent').getByText('Merged to shop').waitFor({ timeout: 30_000 })
    // The project folder follows main once the merge is in.
    // git replaces the file while it checks main out, so for a moment it may not be there at all.
    const cart = () => {
      try {
        return readFileSync(join(repo, 'src', 'cart.ts'), 'utf8')
      } catch {
        return ''
      }
    }
    await waitUntil(() => /export const total/.test(cart()), { what: 'main in the project folder' })
    assert.deepEqual(git(repo, 'ls-files').split('\n'), ['.gitignore', 'src/cart.ts'])
    await page.locator('[title="Archived workstreams (1)"]').waitFor()
    assert.match(await text(byTestId(page, 'activity-panel')), /No active workstreams/)
    await shots(page, '10-merged')

    // The "new" menu offers the four kinds; a click outside closes it.
    await page.locator('[data-action="new-more"]').click()
    const menu = byTestId(page, 'new-menu')
    for (const label of ['Chat', 'Terminal Agent', 'Shell', 'Editor']) await menu.getByText(label, { exact: true }).waitFor()
    await shots(page, '11-new-menu')
    await byTestId(page, 'project-empty').click()
    await menu.waitFor({ state: 'detached' })

    // A second chat from the project view's own button: the caret waits in the prompt bar.
    await page.locator('[data-action="new-main"]').click()
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'prompt-input')
    await page.keyboard.type('write the README')
    await shots(page, '12-new-chat')
    await page.keyboard.press('Enter')
    await chat.getByText('Fake claude received: write the README').waitFor({ timeout: 30_000 })
    const readme = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('write the README'))

    // Archive it from its tab: asked first, then its worktree is gone and the branch stays.
    await tab(page, 'write the README').locator('xpath=..').locator('[title="Archive workstream"]').click()
    const dialog = page.getByRole('dialog')
    assert.match(await text(dialog), /Archive workstream\?[\s\S]*velquist\/[\s\S]*is kept and can be re-opened later\./)
    await shots(page, '13-archive-ask')
    await dialog.getByRole('button', { name: 'Archive', exact: true }).click()
    await page.locator('[title="Archived workstreams (2)"]').waitFor({ timeout: 15_000 })
    await waitUntil(() => !existsSync(readme.cwd), { what: 'the archived worktree to go' })
    await shots(page, '14-archived')

    // A terminal workstream from the palette: the agent's own terminal.
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    const terminal = byTestId(page, 'terminal-panel').filter({ visible: true })
    await terminal.locator('.xterm-rows').getByText(/Fake claude ready/).waitFor({ timeout: 30_000 })
    // The terminal fills the body right under the mode bar, its first line at the top.
    await page.waitForFunction(() => {
      const bar = document.querySelector('[data-testid="mode-bar"]').getBoundingClientRect()
      const xterm = [...document.querySelectorAll('[data-testid="terminal-panel"] .xterm')].find((x) => x.offsetParent)
      const box = xterm?.getBoundingClientRect()
      return box && box.top - bar.bottom < 12 && box.height > 560
    }, null, { timeout: 10_000 })
    await shots(page, '15-terminal')
    assert.deepEqual(app.problems, [])
  })
})
