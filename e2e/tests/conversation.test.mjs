// A conversation through the whole app with the fake agent CLIs: a prompt launched from the palette
// becomes a workstream whose chat shows the fake claude's streamed text, thinking and file change;
// a run that exits with 2 ends as "error"; a project shell shows its output and takes typed input.
// Screenshots of the chat and the terminal in both themes.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { byTestId, invoke, screenshot } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { startServe } from '../lib/serve.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim()
const assistant = (content) => ({ type: 'assistant', message: { content } })

describe('a conversation with the fake agents', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'broken',
          steps: [{ line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }, { stderr: 'fatal: the fake gave up' }],
          exit: 2,
        },
        {
          cli: 'claude',
          mode: 'headless',
          steps: [
            { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } },
            { line: assistant([{ type: 'thinking', thinking: 'The cart lives in src/cart.ts; I will add a total.' }]) },
            {
              split: assistant([{ type: 'text', text: 'Adding a **total** to the cart:\n\n```ts\nexport const total = (items: number[]) => items.reduce((a, b) => a + b, 0)\n```' }]),
              at: [20, 60],
              gap: 30,
            },
            { line: assistant([{ type: 'tool_use', name: 'Read', input: { file_path: '{cwd}/src/cart.ts' } }]) },
            {
              line: assistant([
                { type: 'tool_use', name: 'Edit', input: { file_path: '{cwd}/src/cart.ts', old_string: 'a', new_string: 'b' } },
              ]),
            },
            { line: { type: 'result', subtype: 'success', cost_usd: 0.0042, result: 'done' } },
          ],
        },
      ],
    },
  })
  let server, browser, app, repo

  before(async () => {
    server = await startServe({ env: fakes.env })
    repo = join(server.home, 'work', 'shop')
    mkdirSync(join(repo, 'src'), { recursive: true })
    writeFileSync(join(repo, 'src', 'cart.ts'), 'export const items = []\n')
    git(repo, 'init', '-q', '-b', 'main')
    git(repo, 'add', '.')
    git(repo, 'commit', '-q', '-m', 'first')
    browser = await launchBrowser()
    app = await openApp(browser, server.url)
    await byTestId(app.page, 'app-layout').waitFor()
    const added = await invoke(app.page, 'plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
      values: ['p1', 'shop', repo],
    })
    assert.equal(added.err, undefined)
    await app.page.reload()
    await byTestId(app.page, 'app-layout').waitFor()
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    fakes.remove()
  })

  async function launch(prompt) {
    const page = app.page
    await page.locator('[data-project-id="p1"]').click()
    await byTestId(page, 'project-view').waitFor()
    await page.keyboard.press('Control+k')
    await byTestId(page, 'palette-input').fill(prompt)
    await page.keyboard.press('Enter')
    await byTestId(page, 'command-palette').waitFor({ state: 'detached' })
  }

  it('shows the streamed text, the thinking and the tool call in the chat, and ends complete', async () => {
    const page = app.page
    await launch('add a total to the cart')
    const panel = byTestId(page, 'chat-output')
    await panel.waitFor({ timeout: 30_000 })
    await panel.getByText('Adding a').waitFor({ timeout: 30_000 })
    assert.equal(await panel.locator('strong').first().textContent(), 'total')
    await panel.locator('pre.velquist-code code[data-highlighted]').waitFor()
    await panel.locator('[data-testid="thinking-row"]').waitFor()
    assert.match(await panel.locator('[data-testid="thinking-row"]').innerText(), /Thinking/)
    // The tool call shows in the chat; the file change it made is counted in the activity list.
    const tool = panel.locator('[data-testid="tool-row"]').filter({ hasText: 'Read' })
    await tool.waitFor()
    assert.match(await tool.innerText(), /src\/cart\.ts/)
    await byTestId(page, 'recent').getByText(/Edit .*src\/cart\.ts/).waitFor()
    await panel.getByText('$0.0042').waitFor()
    const row = await invoke(page, 'plugin:sql|select', { db: DB, query: "SELECT status FROM workstreams WHERE description = 'add a total to the cart'", values: [] })
    const record = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('total'))
    assert.ok(record.cwd.includes('.velquist/worktrees/'), record.cwd)
    assert.equal(row.ok.length, 1)
    // The theme is "system": the page follows the colour scheme.
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    await screenshot(page, 'chat-dark')
    await page.emulateMedia({ colorScheme: 'light' })
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
    await screenshot(page, 'chat-light')
    assert.deepEqual(app.problems, [])
  })

  it('a run that exits with 2 ends as "error" and says so', async () => {
    const page = app.page
    await launch('this one is broken')
    await page.waitForFunction(
      async () => {
        const rows = await window.__velquist.invoke('plugin:sql|select', {
          db: 'sqlite:velquist.db',
          query: "SELECT status FROM workstreams WHERE description = 'this one is broken'",
          values: [],
        })
        return rows[0]?.status === 'error'
      },
      null,
      { timeout: 30_000, polling: 250 },
    )
    const panel = byTestId(page, 'chat-output')
    await panel.locator('[data-testid="spawn-failed"]').waitFor()
    assert.match(await panel.locator("pre").first().innerText(), /^exited:[1-9]/)
    await screenshot(page, 'chat-error-dark')
  })

  it('a terminal workstream shows the agent’s own terminal, and typed input reaches the agent', async () => {
    const page = app.page
    await page.locator('[data-project-id="p1"]').click()
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    const panel = byTestId(page, 'terminal-panel').filter({ visible: true })
    await panel
      .locator('.xterm-rows')
      .getByText(/Fake claude ready/)
      .waitFor({ timeout: 30_000 })
      .catch(async (error) => {
        await screenshot(page, 'terminal-agent-missing')
        throw error
      })
    await panel.locator('.xterm').click()
    await page.keyboard.type('hello agent')
    await page.keyboard.press('Enter')
    await panel.locator('.xterm-rows').getByText('received: hello agent').waitFor({ timeout: 15_000 })
    const record = await fakes.waitForRecord((r) => r.mode === 'terminal' && r.inputs?.some((i) => i.text.includes('hello agent')))
    assert.ok(record.cwd.includes('.velquist/worktrees/'), record.cwd)
    await screenshot(page, 'terminal-agent-light')
  })

  it('a project shell shows its output and takes typed input', async () => {
    const page = app.page
    await page.locator('[data-project-id="p1"]').click()
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="shell"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    const terminal = byTestId(page, 'project-terminal').locator('.xterm')
    await terminal.waitFor({ timeout: 30_000 }).catch(async (error) => {
      await screenshot(page, 'terminal-missing')
      throw error
    })
    // Typed at once, while the shell may still be starting: no key may be lost or reordered.
    await terminal.click()
    await page.keyboard.type('echo typed-$((6*7))\n')
    await byTestId(page, 'project-terminal')
      .locator('.xterm-rows')
      .getByText('typed-42')
      .waitFor({ timeout: 15_000 })
      .catch(async (error) => {
        await screenshot(page, 'terminal-typed-missing')
        throw error
      })
    // The terminal's colours follow the theme while it runs.
    const background = () => byTestId(page, 'project-terminal').locator('.xterm-scrollable-element').evaluate((el) => getComputedStyle(el).backgroundColor)
    for (const [scheme, colour] of [
      ['dark', 'rgb(25, 26, 32)'],
      ['light', 'rgb(245, 245, 247)'],
    ]) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await page.waitForFunction(
        (c) => getComputedStyle(document.querySelector('[data-testid="project-terminal"] .xterm-scrollable-element')).backgroundColor === c,
        colour,
      )
      assert.equal(await background(), colour)
      await screenshot(page, `terminal-${scheme}`)
    }
    assert.deepEqual(app.problems, [])
  })
})
