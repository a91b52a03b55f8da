// The editor in Chromium on a real repository: open, edit, save and checkpoint a file with its
// change marks; quick and content search from the tree; a failed save that keeps the text; and the
// editor chat, whose fake agent rewrites the open file, which the editor takes and the chat undoes.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, openProjectEditor, screenshot, settle } from '../lib/app.mjs'
import { DB, addProject, git, makeRepo, sql } from '../lib/repo.mjs'

const assistant = (content) => ({ type: 'assistant', message: { content } })

const CART = 'export const items: number[] = []\n\nexport function total() {\n  return items.reduce((a, b) => a + b, 0)\n}\n'
const AGENT_CART = CART.replace('0)', '1)') + '\nexport const count = () => items.length\n'

describe('the editor', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'count',
          steps: [
            { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } },
            { line: assistant([{ type: 'text', text: 'Adding a count to the cart.' }]) },
            {
              writeFile: 'src/cart.ts',
              content: AGENT_CART,
              line: assistant([{ type: 'tool_use', name: 'Write', input: { file_path: '{cwd}/src/cart.ts', content: AGENT_CART } }]),
            },
            { line: { type: 'result', subtype: 'success', cost_usd: 0.0021, result: 'done' } },
          ],
        },
      ],
    },
  })
  const run = appOnHome({ env: fakes.env })
  let repo, worktree

  before(async () => {
    await run.start((home) => {
      // The user's editor settings, as the app detects them: trim on save, end with a line feed.
      const vscode = join(home, '.config', 'Code', 'User')
      mkdirSync(vscode, { recursive: true })
      writeFileSync(join(vscode, 'settings.json'), JSON.stringify({ 'files.trimTrailingWhitespace': true, 'files.insertFinalNewline': true }))
      repo = makeRepo(join(home, 'work', 'shop'), {
        '.gitignore': '.velquist/\n',
        'README.md': '# Shop\n\nA small shop.\n',
        'prices.csv': Array.from({ length: 10_050 }, (_, i) => `item${i},${i}`).join('\n') + '\n',
        'src/cart.ts': CART,
        // A zero-width space hides in the file: the editor marks it.
        'src/lib/money.ts': 'export const cents = (n: number) => Math.round(n * 100)\u200b\n',
        'notes/todo.md': '- ship it\n',
      })
      worktree = join(repo, '.velquist', 'worktrees', 'cart')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/cart', worktree, 'main')
    })
    const page = run.app.page
    await addProject(page, repo)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w1', 'p1', 'cart', 'Cart work', 'complete', 'claude', $1, 'velquist/cart', 1, 1)",
      [worktree],
    )
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  const editor = () => byTestId(run.app.page, 'code-editor')
  const content = () => editor().locator('.cm-content')


  async function openFile(path) {
    const tree = byTestId(run.app.page, 'file-tree')
    const parts = path.split('/')
    for (let k = 1; k < parts.length; k++) {
      const folder = tree.locator(`[data-path="${parts.slice(0, k).join('/')}"]`)
      if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click()
    }
    await tree.locator(`[data-path="${path}"]`).click()
    await editor().locator('.cm-editor').waitFor()
    await run.app.page.waitForFunction((p) => document.querySelector('[data-testid="code-editor"]')?.dataset.file === p, path)
  }

  async function typeAtEnd(text) {
    const page = run.app.page
    await content().click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(text)
  }

  it('edits and saves a file in a workstream, marks the changed lines, and checkpoints it', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"]').click()
    await byTestId(page, 'mode-bar').locator('[data-mode="editor"]').click()
    await byTestId(page, 'editor-panel').waitFor()
    assert.equal(await byTestId(page, 'editor-panel').getAttribute('data-root'), worktree)
    await byTestId(page, 'editor-empty').getByText('Select a file to edit').waitFor()

    // Folders first, then files; folders start closed. A tracked dot-file is listed like any other.
    await byTestId(page, 'file-tree').locator('[data-path="README.md"]').waitFor()
    const top = await byTestId(page, 'file-tree').locator('[data-path]').evaluateAll((rows) => rows.map((r) => r.dataset.path))
    assert.deepEqual(top, ['notes', 'src', '.gitignore', 'prices.csv', 'README.md'])
    await openFile('src/cart.ts')
    // The TypeScript grammar colours the tokens.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="code-editor"] .cm-content span[class^="ͼ"]').length > 0)
    assert.equal(await editor().locator('.cm-change-gutter .cm-gutterElement > div').count(), 0)

    await typeAtEnd('export const tax = 0.2   ')
    await byTestId(page, 'unsaved-dot').waitFor()
    // Typed on the file's last, empty line: that line is modified.
    await editor().locator('.cm-changed-modified').first().waitFor()
    await page.keyboard.press('Control+s')
    await page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"]')?.dataset.dirty)
    // The detected settings trim trailing white space and end the file with a line feed.
    assert.equal(readFileSync(join(worktree, 'src', 'cart.ts'), 'utf8'), `${CART}export const tax = 0.2\n`)
    assert.ok((await editor().locator('.cm-change-added').count()) >= 1, 'no added mark after the save')
    // The poller colours the changed file in the tree.
    await byTestId(page, 'file-tree').locator('[data-path="src/cart.ts"][data-status="modified"]').waitFor({ timeout: 8000 })
    await byTestId(page, 'file-tree').locator('[data-path="src"].font-semibold').waitFor()

    // Save & checkpoint: the chat's header offers it while there are unsaved changes.
    await typeAtEnd('// checked')
    await page.locator('[data-action="open-chat"]').click()
    const checkpoint = byTestId(page, 'editor-chat-sidebar').locator('[data-action="checkpoint"]')
    await checkpoint.waitFor()
    assert.equal(await byTestId(page, 'editor-branch').textContent(), 'velquist/cart')
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await settle(page)
      await screenshot(page, `editor-workstream-${scheme}`)
    }
    await checkpoint.click()
    // The file is written as it stands (no trimming), and the button goes with the unsaved mark.
    await checkpoint.waitFor({ state: 'detached' })
    // The checkpoint is the new baseline: once it is made, no marks are left.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="code-editor"] .cm-change-gutter .cm-gutterElement > div').length === 0)
    assert.equal(readFileSync(join(worktree, 'src', 'cart.ts'), 'utf8'), `${CART}export const tax = 0.2\n// checked`)
    assert.match(git(worktree, 'log', '-1', '--format=%s'), /^checkpoint /)
    assert.equal(git(worktree, 'status', '--porcelain'), '')
    await page.locator('[data-action="close-chat"]').click()
  })

  it('marks the lines on screen of a file past 10,000 lines, comparing them at the same index', async () => {
    const page = run.app.page
    await openProjectEditor(run.app.page)
    await openFile('prices.csv')
    await content().click()
    await page.keyboard.press('Control+Home')
    await page.keyboard.type('header,price')
    await page.keyboard.press('Enter')
    // Every line below the new one now differs from the line at its index.
    await editor().locator('.cm-changed-modified').nth(20).waitFor()
    assert.equal(await editor().locator('.cm-change-added').count(), 0)
    await page.keyboard.press('Control+End')
    await editor().locator('.cm-line').filter({ hasText: 'item10049,10049' }).waitFor()
    await editor().locator('.cm-change-added').first().waitFor()
    await page.keyboard.press('Control+z')
    await page.keyboard.press('Control+z')
    await page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"]')?.dataset.dirty)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="code-editor"] .cm-change-gutter .cm-gutterElement > div').length === 0)
  })

  it('finds files by name and lines by content from the tree', async () => {
    const page = run.app.page
    await openProjectEditor(run.app.page)
    await page.keyboard.press('Control+p')
    const box = byTestId(page, 'editor-search-box')
    await box.waitFor()
    assert.equal(await box.getAttribute('placeholder'), 'Find file by name...')
    await box.fill('MONEY')
    const search = byTestId(page, 'editor-search')
    assert.equal(await search.locator('[data-testid="search-count"]').textContent(), '1 file')
    await box.fill('zzz')
    await search.getByText('No matching files').waitFor()
    await box.fill('money')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelector('[data-testid="code-editor"]')?.dataset.file === 'src/lib/money.ts')
    await byTestId(page, 'file-tree').waitFor()
    await editor().locator('.cm-specialChar').waitFor()

    await page.keyboard.press('Control+Shift+F')
    await box.waitFor()
    assert.equal(await box.getAttribute('placeholder'), 'Search in files...')
    await box.fill('reduce')
    await search.locator('[data-result="src/cart.ts"]').waitFor()
    assert.equal(await search.locator('mark').first().textContent(), 'reduce')
    assert.match(await search.locator('[data-testid="search-count"]').textContent(), /^1 result$/)
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await screenshot(page, `editor-search-${scheme}`)
    }
    await search.locator('[data-result="src/cart.ts"]').click()
    await page.waitForFunction(() => document.querySelector('[data-testid="code-editor"]')?.dataset.file === 'src/cart.ts')
    // The hit's line is where the cursor lands.
    await editor().locator('.cm-activeLine').filter({ hasText: 'reduce' }).waitFor()
    await box.press('Escape')
    await byTestId(page, 'file-tree').waitFor()
  })

  it('keeps the text and the unsaved mark when a save fails, and says why', async () => {
    const page = run.app.page
    await openProjectEditor(run.app.page)
    await openFile('notes/todo.md')
    // The folder goes away under the open file (the tests run as root, so modes would not stop a write).
    rmSync(join(repo, 'notes'), { recursive: true })
    run.app.expectProblem(/\[editor\] save failed: Failed to write .*todo\.md/)
    await typeAtEnd('- test it')
    await page.keyboard.press('Control+s')
    const failure = byTestId(page, 'save-error')
    await failure.waitFor()
    assert.match(await failure.textContent(), /Save failed: Failed to write .*todo\.md/)
    assert.equal(await editor().getAttribute('data-dirty'), 'true')
    assert.match(await content().innerText(), /- test it/)
    await screenshot(page, 'editor-save-failed-light')

    // Another file is not opened over unsaved text without asking.
    await byTestId(page, 'file-tree').locator('[data-path="README.md"]').click()
    const discard = byTestId(page, 'discard-changes-dialog')
    await discard.waitFor()
    await discard.locator('[data-action="cancel"]').click()
    await discard.waitFor({ state: 'detached' })
    assert.equal(await editor().getAttribute('data-file'), 'notes/todo.md')
    assert.match(await content().innerText(), /- test it/)

    // Once the file can be written again, the same text is saved.
    mkdirSync(join(repo, 'notes'))
    await page.keyboard.press('Control+s')
    await page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"]')?.dataset.dirty)
    await failure.waitFor({ state: 'detached' })
    assert.equal(readFileSync(join(repo, 'notes', 'todo.md'), 'utf8'), '- ship it\n- test it\n')
  })

  it('gives way to the code when the chat opens at 1280×720, 1400×900 and 1000×700: line starts stay in view', async () => {
    const page = run.app.page
    await openProjectEditor(run.app.page)
    await openFile('src/cart.ts')
    if (await page.locator('[data-action="open-chat"]').count()) await page.locator('[data-action="open-chat"]').click()
    await byTestId(page, 'editor-chat').waitFor()
    const line4 = content().locator('.cm-line').filter({ hasText: 'return items' })
    try {
      for (const [width, height] of [
        [1280, 720],
        [1400, 900],
        [1000, 700],
      ]) {
        await page.setViewportSize({ width, height })
        await settle(page)
        // The cursor at the end of the longest line, as a user who selects that line leaves it.
        await line4.click({ position: { x: 4, y: 4 } })
        await page.keyboard.press('Home')
        await page.keyboard.press('Shift+End')
        await settle(page)
        const fit = await page.evaluate(() => {
          const editor = document.querySelector('[data-testid="code-editor"]')
          const scroller = editor.querySelector('.cm-scroller')
          const first = editor.querySelector('.cm-line')
          const range = document.createRange()
          range.setStart(first.firstChild.firstChild ?? first.firstChild, 0)
          range.setEnd(first.firstChild.firstChild ?? first.firstChild, 1)
          const char = range.getBoundingClientRect()
          const text = editor.querySelector('.cm-content').getBoundingClientRect()
          const atChar = document.elementFromPoint(char.left + char.width / 2, char.top + char.height / 2)
          const chat = document.querySelector('[data-testid="editor-chat-sidebar"]').getBoundingClientRect()
          return {
            code: editor.getBoundingClientRect().width,
            chat: chat.width,
            scrollLeft: scroller.scrollLeft,
            firstCharShown: char.left >= text.left - 1 && !!atChar?.closest('.cm-line'),
            lineFits: scroller.scrollWidth <= scroller.clientWidth,
          }
        })
        const at = `at ${width}×${height}: ${JSON.stringify(fit)}`
        assert.ok(fit.code >= 380, `the code column is squeezed ${at}`)
        assert.ok(fit.chat >= 240, `the chat is squeezed ${at}`)
        assert.equal(fit.scrollLeft, 0, `the code is scrolled sideways ${at}`)
        assert.ok(fit.firstCharShown, `line 1 starts out of view ${at}`)
        assert.ok(fit.lineFits, `the file's lines do not fit ${at}`)
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme })
          await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
          await settle(page)
          await screenshot(page, `editor-chat-fit-${width}-${scheme}`)
        }
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 })
    }
    await page.locator('[data-action="close-chat"]').click()
  })

  it('lets the editor chat’s agent rewrite the open file, shows the new text, and undoes it', async () => {
    const page = run.app.page
    await openProjectEditor(run.app.page)
    await openFile('src/cart.ts')
    await page.locator('[data-action="open-chat"]').click()
    const chat = byTestId(page, 'editor-chat')
    await chat.getByText('No messages yet. Send a prompt to start.').waitFor()
    // The chat column gives way before the code does.
    await page.waitForFunction(() => {
      const code = document.querySelector('[data-testid="code-editor"]')?.getBoundingClientRect().width ?? 0
      const side = document.querySelector('[data-testid="editor-chat-sidebar"]')?.getBoundingClientRect().width ?? 0
      return side > 0 && code > side
    })
    const input = byTestId(page, 'editor-chat-input')

    // "@selection" puts the editor's selected lines into the prompt.
    await content().locator('.cm-line').filter({ hasText: 'return items' }).click()
    await page.keyboard.press('Home')
    await page.keyboard.press('Shift+End')
    await input.click()
    await input.pressSequentially('explain @sel')
    await page.locator('#editor-mention-menu').getByText('@selection').waitFor()
    await input.press('Enter')
    assert.equal(await input.inputValue(), 'explain \n[src/cart.ts:4-4]\n```\nreturn items.reduce((a, b) => a + b, 0)\n```\n')
    await input.fill('add a count')
    await input.press('Enter')
    await chat.getByText('Adding a count to the cart.').waitFor({ timeout: 30_000 })
    const change = chat.locator('[data-type="file_change"]')
    await change.waitFor()
    assert.match(await change.innerText(), /src\/cart\.ts/)
    // The editor shows the agent's text without an unsaved mark.
    await editor().locator('.cm-content').getByText('export const count').waitFor()
    assert.equal(await editor().getAttribute('data-dirty'), null)
    const record = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('add a count'))
    assert.equal(record.cwd, repo)
    assert.match(record.prompt, /^\[Currently viewing: src\/cart\.ts\]\n\nadd a count$/)
    await chat.getByText('$0.0021').or(chat.getByText('done')).first().waitFor()
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await settle(page)
      await screenshot(page, `editor-chat-${scheme}`)
    }

    // The user edits the agent's text and saves: an undo now asks before it throws that away.
    await typeAtEnd('// mine')
    await page.keyboard.press('Control+s')
    await page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"]')?.dataset.dirty)
    await change.locator('[data-action="undo"]').click()
    const conflict = byTestId(page, 'undo-conflict-dialog')
    await conflict.waitFor()
    assert.match(await conflict.innerText(), /src\/cart\.ts/)
    await screenshot(page, 'editor-undo-conflict-light')
    await conflict.locator('[data-action="cancel"]').click()
    await conflict.waitFor({ state: 'detached' })
    assert.match(readFileSync(join(repo, 'src', 'cart.ts'), 'utf8'), /\/\/ mine/)

    await change.locator('[data-action="undo"]').click()
    await conflict.locator('[data-action="confirm"]').click()
    await page.waitForFunction((text) => document.querySelector('[data-testid="code-editor"] .cm-content')?.innerText.includes('reduce((a, b) => a + b, 0)'), null)
    assert.equal(readFileSync(join(repo, 'src', 'cart.ts'), 'utf8'), CART)
    await editor().locator('.cm-content').getByText('export const count').waitFor({ state: 'detached' })
    // That edit is undone: its change stays listed, its Undo goes.
    await change.locator('[data-action="undo"]').waitFor({ state: 'detached' })
    assert.match(await change.innerText(), /src\/cart\.ts/)

    // The chat is stored: after a reload its messages come back.
    const rows = await invoke(page, 'plugin:sql|select', { db: DB, query: "SELECT type FROM editor_messages WHERE project_id = 'p1' ORDER BY id", values: [] })
    assert.deepEqual(
      rows.ok.map((r) => r.type),
      ['status', 'text', 'file_change', 'status'],
    )
  })
})
