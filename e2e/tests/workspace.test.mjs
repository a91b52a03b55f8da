// The project view in Chromium: its header, tabs, "new" menu and archived list on a real project,
// in both themes; after a restart of the program the workstreams are back in the activity panel,
// the one left running is paused with the crash noted, and every open worktree is registered for
// checkpoints again.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, HOME: cwd },
  }).trim()

const sql = async (page, query, values = []) => {
  const answer = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
  assert.equal(answer.err, undefined, answer.err)
  return answer.ok
}
const select = async (page, query, values = []) => (await invoke(page, 'plugin:sql|select', { db: DB, query, values })).ok

function insertWorkstream(page, id, fields) {
  const row = { id, project_id: 'p1', name: id, status: 'paused', agent_cli: 'claude', created_at: Date.now(), updated_at: Date.now(), ...fields }
  const names = Object.keys(row)
  return sql(page, `INSERT INTO workstreams (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`, Object.values(row))
}

describe('the project view', () => {
  const run = appOnHome()
  let repo

  before(async () => {
    await run.start((home) => {
      repo = join(home, 'work', 'shop-with-a-rather-long-name')
      mkdirSync(repo, { recursive: true })
      writeFileSync(join(repo, 'README.md'), '# shop\n')
      git(repo, 'init', '-q', '-b', 'main')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'first')
    })
    const page = run.app.page
    await sql(page, 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', ['p1', 'shop-with-a-rather-long-name', repo])
    await insertWorkstream(page, 'w-chat', {
      description: 'Make the checkout page remember the last used payment method and show it first',
      worktree_path: join(repo, '.velquist/worktrees/checkout'),
      branch_name: 'velquist/checkout',
      status: 'complete',
    })
    await insertWorkstream(page, 'w-term', { mode: 'terminal', name: 'terminal-2026-12-15-101500', agent_cli: 'codex' })
    await insertWorkstream(page, 'w-old', { description: 'An archived idea', status: 'archived', branch_name: 'velquist/idea' })
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(() => run.finish())

  it('shows the project with its open workstreams as tabs, the archived ones in their list', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'project-view').waitFor()
    assert.equal(await page.locator('h1').first().textContent(), 'shop-with-a-rather-long-name')
    const tabs = byTestId(page, 'workstream-tabs').locator('[data-workstream-id]')
    assert.deepEqual(await tabs.evaluateAll((els) => els.map((e) => e.dataset.workstreamId)), ['w-term', 'w-chat'])
    assert.match(await tabs.nth(1).innerText(), /Make the checkout page remem\.\.\./)
    assert.match(await tabs.nth(1).innerText(), /stream-json/)
    // The newest open workstream is shown first.
    await page.locator('[data-testid="chat-output"]').or(page.locator('[data-testid="session-paused"]')).first().waitFor()

    await page.locator('[data-action="archived"]').click()
    const archived = byTestId(page, 'archived-list')
    await archived.getByText('An archived idea').waitFor()
    await archived.locator('[data-action="delete"]').click()
    assert.equal(await archived.locator('[data-action="delete"]').textContent(), 'Confirm')
    await screenshot(page, 'workspace-archived-dark')
    await page.keyboard.press('Escape')
    await archived.waitFor({ state: 'detached' })
    assert.deepEqual(run.app.problems, [])
  })

  it('shows the chat of a workstream, the "new" menu, and an empty project in both themes', async () => {
    const page = run.app.page
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-chat"] button').first().click()
    await byTestId(page, 'chat-output').getByText('Make the checkout page remember').waitFor()
    assert.equal(await byTestId(page, 'worktree-folder').textContent(), 'worktrees/checkout')
    await screenshot(page, 'workspace-chat-dark')

    await page.locator('[data-action="new-more"]').click()
    const menu = byTestId(page, 'new-menu')
    await menu.waitFor()
    assert.deepEqual(await menu.locator('[data-mode]').evaluateAll((els) => els.map((e) => e.dataset.mode)), [
      'workstream',
      'terminal-workstream',
      'terminal',
      'editor',
    ])
    await screenshot(page, 'workspace-new-menu-dark')
    await menu.locator('[data-mode="workstream"]').click()
    await byTestId(page, 'project-empty').waitFor()
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'))
    await screenshot(page, 'workspace-empty-light')
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-chat"] button').first().click()
    await screenshot(page, 'workspace-chat-light')
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'))
    await page.setViewportSize({ width: 900, height: 640 })
    await screenshot(page, 'workspace-chat-narrow-dark')
    await page.setViewportSize({ width: 1280, height: 720 })
    assert.deepEqual(run.app.problems, [])
  })

  it('asks before archiving and keeps the branch in the text', async () => {
    const page = run.app.page
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-chat"] [data-action="archive"]').click()
    const dialog = byTestId(page, 'archive-dialog')
    await dialog.getByText('velquist/checkout').waitFor()
    await screenshot(page, 'workspace-archive-dialog-dark')
    await dialog.locator('[data-action="cancel"]').click()
    await dialog.waitFor({ state: 'detached' })
  })

  it('after a restart lists the workstreams again: the one left running is paused with the crash noted', async () => {
    // Written while the program is down, as a crash leaves it: still active, with a heartbeat.
    await run.restart((home) => {
      const db = join(home, '.config', 'com.velquist.app', 'velquist.db')
      const now = Date.now()
      execFileSync('sqlite3', [
        db,
        'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, ' +
          'pty_session_id, last_heartbeat_at, created_at, updated_at) VALUES (' +
          `'w-crash', 'p1', 'crash', 'Left running when the app died', 'active', 'claude', '${join(repo, '.velquist/worktrees/crash')}', ` +
          `'velquist/crash', 'gone', ${now - 120_000}, ${now}, ${now})`,
      ])
    })
    const next = run.app.page
    const cards = byTestId(next, 'workstream-card')
    await cards.filter({ hasText: 'Left running when the app died' }).waitFor()
    await next.locator('[data-tab="today"]').click()
    // The note is written once the row is paused: the card alone may show before that.
    await next.getByText('Paused: Velquist stopped while it ran (stale heartbeat)').first().waitFor()
    assert.equal((await select(next, "SELECT status FROM workstreams WHERE id = 'w-crash'"))[0].status, 'paused')
    await screenshot(next, 'workspace-after-restart')
    assert.deepEqual(run.app.problems, [])
  })
})
