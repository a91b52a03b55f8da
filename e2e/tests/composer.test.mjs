// The chat prompt bar's menus through the whole app with the fake claude: a project command from
// .claude/commands is offered after "/" and inserted with its placeholder selected; "@" lists the
// project's files and the chosen one reaches the agent as a context file; the built-in /status and
// /checkpoint act on the workstream's worktree. Screenshots of both menus in both themes, and of
// the bar at a narrow and a wide window.
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, pickInPagePicker, screenshot } from '../lib/app.mjs'
import { addSignedInIdentity, git, makeRepo, openNewProject } from '../lib/repo.mjs'


const fakes = makeFakeClis({ scenario: { runs: [] } })

describe('the prompt bar’s slash and mention menus', () => {
  const run = appOnHome({ env: fakes.env })
  let repo

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), {
        '.gitignore': '.velquist/\n',
        'README.md': '# shop\n',
        'src/cart.ts': 'export const items = []\n',
        'src/checkout/card-form.vue': '<template />\n',
        '.claude/commands/review.md': '---\ndescription: Review a file for bugs\n---\nReview $ARGUMENTS for bugs\n',
      })
    })
    // Enter sends only once the bar's credential check passes.
    await addSignedInIdentity(run.app.page)
    await openNewProject(run.app.page, repo)
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  const field = () => byTestId(run.app.page, 'prompt-input')
  const themes = async (name) => {
    const page = run.app.page
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await screenshot(page, `${name}-${scheme}`)
    }
  }

  it('offers the built-ins and the project’s command, and inserts the command with its placeholder selected', async () => {
    const page = run.app.page
    await field().click()
    await page.keyboard.type('/')
    const menu = byTestId(page, 'slash-menu')
    await menu.getByText('/review').waitFor({ timeout: 15_000 })
    assert.deepEqual(await menu.locator('[data-testid="slash-name"]').allInnerTexts(), ['/checkpoint', '/status', '/diff', '/review'])
    assert.deepEqual(await menu.locator('[role="presentation"]').allInnerTexts(), ['VELQUIST', 'CLAUDE'])
    assert.equal(await menu.locator('[data-testid="slash-args"]').count(), 1)
    await themes('composer-slash-menu')

    await page.keyboard.type('rev')
    assert.equal(await menu.locator('[data-testid="slash-item"]').count(), 1)
    await page.keyboard.press('Enter')
    await menu.waitFor({ state: 'detached' })
    assert.equal(await field().inputValue(), 'Review $ARGUMENTS for bugs')
    await page.keyboard.type('src/cart.ts')
    assert.equal(await field().inputValue(), 'Review src/cart.ts for bugs')
    await field().fill('')
  })

  it('lists project files after "@", and the chosen file reaches the fake claude as a context file', async () => {
    const page = run.app.page
    await field().click()
    await page.keyboard.type('Tidy the cart @')
    const menu = byTestId(page, 'mention-menu')
    await menu.getByText('src/cart.ts').waitFor({ timeout: 15_000 })
    const items = await menu.locator('[data-testid="mention-item"]').allInnerTexts()
    assert.deepEqual(items.slice(0, 3).map((t) => t.split('\n').pop()), ['@folder', '@web', '@git'])
    await themes('composer-mention-menu')
    await page.keyboard.type('CAR')
    await menu.locator('[data-testid="mention-item"]').first().waitFor()
    assert.deepEqual(await menu.locator('[data-testid="mention-item"] .truncate').allInnerTexts(), ['src/cart.ts', 'src/checkout/card-form.vue'])
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    await menu.waitFor({ state: 'detached' })
    assert.equal(await field().inputValue(), 'Tidy the cart @cart.ts ')
    // The file joins the bar's other attachments as a chip.
    const chips = byTestId(page, 'attachment-chip-name')
    await chips.first().waitFor()
    assert.deepEqual(await chips.allInnerTexts(), ['cart.ts'])
    await page.keyboard.type('please')
    await page.keyboard.press('Enter')

    const record = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('Tidy the cart'))
    assert.equal(record.prompt, `@${repo}/src/cart.ts\nTidy the cart @cart.ts please`)
    await byTestId(page, 'chat-output').getByText('Fake claude received').waitFor({ timeout: 30_000 })
    assert.equal(await field().inputValue(), '')
  })

  it('"/status" shows the worktree’s short status and "/checkpoint" commits it', async () => {
    const page = run.app.page
    const worktree = (await fakes.waitForRecord((r) => r.prompt?.includes('Tidy the cart'))).cwd
    await page.waitForFunction(() => document.querySelector('[data-testid="prompt-input"]')?.placeholder === 'Send follow-up...')
    writeFileSync(join(worktree, 'notes.txt'), 'from the agent\n')

    await field().click()
    await page.keyboard.type('/stat')
    await byTestId(page, 'slash-menu').getByText('/status').waitFor()
    await page.keyboard.press('Enter')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText('?? notes.txt').waitFor({ timeout: 15_000 })
    assert.equal(await field().inputValue(), '')

    const before = git(worktree, 'rev-list', '--count', 'HEAD')
    await page.keyboard.type('/checkpoint')
    await page.keyboard.press('Enter')
    await chat.getByText(/^Checkpoint: /).waitFor({ timeout: 15_000 })
    assert.equal(Number(git(worktree, 'rev-list', '--count', 'HEAD')), Number(before) + 1)
    assert.equal(git(worktree, 'status', '--porcelain'), '')
    assert.match(git(worktree, 'log', '-1', '--format=%s'), /^checkpoint \d{4}-\d\d-\d\d \d\d:\d\d — \d+ files? changed$/)
    await themes('composer-status')
  })

  it('"@folder" names the folder picked in the worktree, and the follow-up gives it to claude as a folder', async () => {
    const page = run.app.page
    const worktree = (await fakes.waitForRecord((r) => r.prompt?.includes('Tidy the cart'))).cwd
    await field().click()
    await page.keyboard.type('Look in @fo')
    const menu = byTestId(page, 'mention-menu')
    await menu.getByText('@folder').waitFor()
    await page.keyboard.press('Enter')
    await pickInPagePicker(page, join(worktree, 'src'), 'checkout')
    assert.equal(await field().inputValue(), 'Look in @checkout/ ')
    await page.keyboard.type('as well')
    await page.keyboard.press('Enter')
    const record = await fakes.waitForRecord((r) => r.prompt?.includes('Look in'))
    const at = record.argv.indexOf('--add-dir')
    assert.equal(record.argv[at + 1], join(worktree, 'src', 'checkout'))
    assert.equal(record.prompt, 'Look in @checkout/ as well')
  })

  it('keeps every control of the bar in view at a narrow and a wide window', async () => {
    const page = run.app.page
    for (const width of [900, 1400]) {
      await page.setViewportSize({ width, height: 800 })
      await screenshot(page, `composer-bar-${width}`)
      const bar = byTestId(page, 'prompt-bar')
      const box = await bar.boundingBox()
      for (const label of ['Agent CLI', 'Model']) {
        const control = await bar.getByLabel(label).boundingBox()
        assert.ok(control && control.x >= box.x && control.x + control.width <= box.x + box.width + 0.5, `${label} fits at ${width} px`)
      }
      const send = await byTestId(page, 'prompt-send').boundingBox()
      assert.ok(send.x + send.width <= box.x + box.width + 0.5, `Send fits at ${width} px`)
    }
    assert.deepEqual(run.app.problems, [])
  })
})
