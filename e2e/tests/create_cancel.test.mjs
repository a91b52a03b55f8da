// Making a workstream's worktree, re-opening an archived one, and the editor's checkpoint, each
// held by a git hook that never ends: after a few seconds Cancel is offered, and cancelling ends
// the hook, says why, and leaves nothing half-made (no workstream, branch or folder of a start
// that did not happen; an archived workstream stays archived). The hooks wait on a fifo that
// nothing writes, so only the cancel can end them.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot, settle, waitUntil } from '../lib/app.mjs'
import { DB, addProject, addSignedInIdentity, git, makeRepo, sql } from '../lib/repo.mjs'

describe('cancelling a worktree or a checkpoint held by a git hook', () => {
  // The agent CLIs are there and signed in, so that a chat prompt can be sent; no run gets as far
  // as starting one.
  const fakes = makeFakeClis({ scenario: { runs: [] } })
  const run = appOnHome({ env: fakes.env })
  let repo, hooks, fifo, started, editorWorktree

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { '.gitignore': '.velquist/\n', 'src/cart.ts': 'export const items = []\n' })
      editorWorktree = join(repo, '.velquist', 'worktrees', 'cart')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/cart', editorWorktree, 'main')
      // An archived workstream whose branch holds work, to be re-opened.
      const old = join(repo, '.velquist', 'worktrees', 'old')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/old', old, 'main')
      writeFileSync(join(old, 'old.txt'), 'old\n')
      git(old, 'add', 'old.txt')
      git(old, 'commit', '-qm', 'Old work')
      git(repo, 'worktree', 'remove', old)
      hooks = join(repo, '.git', 'hooks')
      mkdirSync(hooks, { recursive: true })
      fifo = join(home, 'never')
      started = join(home, 'hook-started')
      execFileSync('mkfifo', [fifo])
    })
    const page = run.app.page
    await addSignedInIdentity(page, ['anthropic'])
    await addProject(page, repo)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) VALUES ' +
        "('w-cart', 'p1', 'cart', 'Cart work', 'complete', 'claude', $1, 'velquist/cart', 1, 1), " +
        "('w-old', 'p1', 'old', 'Old work', 'archived', 'claude', $2, 'velquist/old', 1, 1)",
      [editorWorktree, join(repo, '.velquist', 'worktrees', 'old')],
    )
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  const select = async (page, query) => (await invoke(page, 'plugin:sql|select', { db: DB, query, values: [] })).ok

  /** `hook` notes its start, then waits on the fifo for ever; the other hooks are gone. */
  function hangIn(hook) {
    rmSync(started, { force: true })
    for (const name of readdirSync(hooks)) rmSync(join(hooks, name))
    writeFileSync(join(hooks, hook), `#!/bin/sh\necho started >> '${started}'\ncat '${fifo}' >/dev/null\n`)
    chmodSync(join(hooks, hook), 0o755)
  }
  const hookRunning = () => spawnSync('pgrep', ['-f', '--', `cat ${fifo}`], { encoding: 'utf8' }).stdout.trim() !== ''
  const branches = () => git(repo, 'branch', '--list', '--format=%(refname:short)').split('\n').sort()
  const worktreeFolders = () => readdirSync(join(repo, '.velquist', 'worktrees')).sort()

  /** Shoots the page in both schemes at both sizes, with `target` in view. */
  async function shootBoth(page, target, name) {
    for (const [width, height] of [
      [1000, 700],
      [1400, 900],
    ]) {
      await page.setViewportSize({ width, height })
      for (const scheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme: scheme })
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
        await target.scrollIntoViewIfNeeded()
        await settle(page)
        await screenshot(page, `${name}-${scheme}-${width}`)
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.setViewportSize({ width: 1280, height: 720 })
  }

  it('cancels a new workstream whose worktree waits on its post-checkout hook, and leaves no branch, folder or tab', async () => {
    const page = run.app.page
    hangIn('post-checkout')
    const branchesBefore = branches()
    const foldersBefore = worktreeFolders()
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'project-view').waitFor()
    await page.locator('[data-action="new-more"]').click()
    const menu = byTestId(page, 'new-menu')
    await menu.getByRole('button', { name: 'Worktree' }).click()
    await menu.locator('[data-mode="terminal-workstream"]').click()

    const waiting = byTestId(page, 'worktree-waiting')
    await waiting.getByText(/^Creating the worktree of terminal-/).waitFor()
    await waitUntil(() => existsSync(started), { what: 'the post-checkout hook to start' })
    const cancel = waiting.locator('[data-action="cancel-worktree"]')
    await cancel.waitFor({ timeout: 15_000 })
    await shootBoth(page, cancel, 'create-cancel-offered')
    await cancel.click()

    const error = byTestId(page, 'project-error')
    await error
      .getByText(
        /^"terminal-[\d-]+" was not created: Worktree creation cancelled: cancelled while the post-checkout hook was running; no branch or folder was left$/,
      )
      .waitFor({ timeout: 15_000 })
    await waiting.waitFor({ state: 'detached' })
    await screenshot(page, 'create-cancelled')
    assert.deepEqual(branches(), branchesBefore, 'the new branch is gone')
    assert.deepEqual(worktreeFolders(), foldersBefore, 'the new folder is gone')
    assert.doesNotMatch(git(repo, 'worktree', 'list', '--porcelain'), /terminal-/)
    const listed = await select(page, "SELECT name FROM workstreams WHERE name LIKE 'terminal-%'")
    assert.deepEqual(listed, [], 'no row of the start is left')
    assert.equal(await page.locator('[data-workstream-id]').filter({ hasText: /terminal-/ }).count(), 0)
    await waitUntil(() => !hookRunning(), { what: 'the hook to end with its cancelled call' })
  })

  it('cancels a chat start the same way, and gives its prompt back to the prompt bar', async () => {
    const page = run.app.page
    hangIn('post-checkout')
    const branchesBefore = branches()
    const foldersBefore = worktreeFolders()
    await page.goto(new URL('#/projects/p1', page.url()).href)
    const bar = byTestId(page, 'prompt-bar')
    await bar.getByLabel('Prompt').fill('Add a count to the cart')
    // Sent once the credential check has passed.
    await bar.locator('[data-testid="prompt-send"]:enabled').click()

    const waiting = byTestId(page, 'worktree-waiting')
    await waiting.getByText('Creating the worktree of Add a count to the cart...').waitFor({ timeout: 30_000 })
    const cancel = waiting.locator('[data-action="cancel-worktree"]')
    await cancel.waitFor({ timeout: 15_000 })
    await screenshot(page, 'create-chat-cancel-offered')
    await cancel.click()
    await byTestId(page, 'project-error')
      .getByText(
        '"Add a count to the cart" was not created: Worktree creation cancelled: cancelled while the post-checkout hook was running; no branch or folder was left',
      )
      .waitFor({ timeout: 15_000 })
    assert.equal(await byTestId(page, 'prompt-bar').getByLabel('Prompt').inputValue(), 'Add a count to the cart')
    await screenshot(page, 'create-chat-cancelled')
    assert.deepEqual(branches(), branchesBefore)
    assert.deepEqual(worktreeFolders(), foldersBefore)
    assert.deepEqual(await select(page, "SELECT id FROM workstreams WHERE description = 'Add a count to the cart'"), [])
    await waitUntil(() => !hookRunning(), { what: 'the hook to end with its cancelled call' })
  })

  it('cancels a re-open held by the hook, and the workstream stays archived with its branch', async () => {
    const page = run.app.page
    hangIn('post-checkout')
    const tip = git(repo, 'rev-parse', 'velquist/old')
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="archived"]').click()
    await byTestId(page, 'archived-list').locator('[data-workstream-id="w-old"] [data-action="reopen"]').click()

    const waiting = byTestId(page, 'worktree-waiting')
    await waiting.getByText('Re-opening Old work...').waitFor()
    const cancel = waiting.locator('[data-action="cancel-worktree"]')
    await cancel.waitFor({ timeout: 15_000 })
    await screenshot(page, 'reopen-cancel-offered')
    await cancel.click()
    await byTestId(page, 'project-error')
      .getByText(
        'Could not re-open "old": Re-open cancelled: cancelled while the post-checkout hook was running; velquist/old is as it was',
      )
      .waitFor({ timeout: 15_000 })
    assert.equal(git(repo, 'rev-parse', 'velquist/old'), tip, 'the branch did not move')
    assert.ok(!existsSync(join(repo, '.velquist', 'worktrees', 'old')), 'no half-made worktree is left')
    assert.deepEqual(await select(page, "SELECT status FROM workstreams WHERE id = 'w-old'"), [{ status: 'archived' }])
    await page.locator('[data-action="archived"]').click()
    await byTestId(page, 'archived-list').locator('[data-workstream-id="w-old"]').waitFor()
    await waitUntil(() => !hookRunning(), { what: 'the hook to end with its cancelled call' })

    // Without the hook, the same re-open goes through: nothing was left in its way.
    rmSync(join(hooks, 'post-checkout'))
    await byTestId(page, 'archived-list').locator('[data-workstream-id="w-old"] [data-action="reopen"]').click()
    await waitUntil(() => existsSync(join(repo, '.velquist', 'worktrees', 'old', 'old.txt')), { what: 'the re-open' })
    // The re-open ends by showing the workstream; the next test must not have its own choice undone by that.
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-old"][data-active="true"]').waitFor()
    await byTestId(page, 'worktree-waiting').waitFor({ state: 'detached' })
  })

  it("cancels the editor's checkpoint held by a pre-commit hook: the file is saved, nothing is committed", async () => {
    const page = run.app.page
    hangIn('pre-commit')
    const head = git(editorWorktree, 'rev-parse', 'HEAD')
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-cart"]').click()
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-cart"][data-active="true"]').waitFor()
    await byTestId(page, 'mode-bar').locator('[data-mode="editor"]').click()
    const tree = byTestId(page, 'file-tree')
    await tree.locator('[data-path="src"]').click()
    await tree.locator('[data-path="src/cart.ts"]').click()
    const editor = byTestId(page, 'code-editor')
    await page.waitForFunction(() => document.querySelector('[data-testid="code-editor"]')?.dataset.file === 'src/cart.ts')
    await editor.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('export const count = 0\n')
    await page.locator('[data-action="open-chat"]').click()
    const sidebar = byTestId(page, 'editor-chat-sidebar')
    await sidebar.locator('[data-action="checkpoint"]').click()

    await sidebar.getByText('Checkpointing...').waitFor()
    const cancel = sidebar.locator('[data-action="cancel-checkpoint"]')
    await cancel.waitFor({ timeout: 15_000 })
    await shootBoth(page, cancel, 'editor-checkpoint-cancel-offered')
    await cancel.click()
    const toast = byTestId(page, 'toast').filter({ hasText: 'Checkpoint cancelled' })
    await toast
      .getByText('git commit failed: cancelled while the pre-commit hook was running. The file is saved; nothing was committed.')
      .waitFor({ timeout: 15_000 })
    await screenshot(page, 'editor-checkpoint-cancelled')
    assert.equal(git(editorWorktree, 'rev-parse', 'HEAD'), head, 'nothing was committed')
    assert.match(readFileSync(join(editorWorktree, 'src', 'cart.ts'), 'utf8'), /export const count = 0/)
    assert.equal(await sidebar.locator('[data-action="cancel-checkpoint"]').count(), 0)
    assert.equal(await sidebar.locator('[data-action="checkpoint"]').count(), 0, 'the saved file has nothing left to checkpoint')
    await waitUntil(() => !hookRunning(), { what: 'the hook to end with its cancelled checkpoint' })
  })
})
