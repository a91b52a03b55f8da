// A commit whose git hook never ends: after a few seconds the change view offers Cancel, and
// cancelling ends the hook and shows why the commit did not happen. The hook waits on a fifo that
// nothing writes, so only the cancel can end it.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, screenshot } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'

describe('a hanging git hook', () => {
  const run = appOnHome()
  let repo, folder, fifo

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { '.gitignore': '.velquist/\n', 'a.txt': 'a\n' })
      folder = join(repo, '.velquist', 'worktrees', 'hook')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/hook', folder, 'main')
      fifo = join(home, 'never')
      execFileSync('mkfifo', [fifo])
      mkdirSync(join(repo, '.git', 'hooks'), { recursive: true })
      writeFileSync(join(repo, '.git', 'hooks', 'pre-commit'), `#!/bin/sh\ncat '${fifo}' >/dev/null\n`)
      chmodSync(join(repo, '.git', 'hooks', 'pre-commit'), 0o755)
    })
    const page = run.app.page
    await addProject(page, repo)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w-hook', 'p1', 'hook', 'Commit past a slow hook', 'complete', 'claude', $1, 'velquist/hook', 1, 1)",
      [folder],
    )
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(() => run.finish())

  it('offers Cancel on a commit that waits on its hook, and cancelling says which hook it was', async () => {
    const page = run.app.page
    writeFileSync(join(folder, 'notes.txt'), 'notes\n')
    git(folder, 'add', 'notes.txt')
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-hook"]').click()
    await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').click()
    const panel = byTestId(page, 'changes-panel')
    await panel.locator('[data-section="staged"][data-file="notes.txt"]').waitFor()
    await panel.locator('[data-testid="commit-message"]').fill('Notes')
    await panel.locator('[data-action="commit"]').click()

    await panel.getByText('Committing...').waitFor()
    const cancel = panel.locator('[data-action="cancel-commit"]')
    await cancel.waitFor({ timeout: 15_000 })
    await screenshot(page, 'commit-cancel-offered')
    await cancel.click()
    await panel
      .locator('[data-testid="commit-error"]')
      .getByText('git commit failed: cancelled while the pre-commit hook was running')
      .waitFor({ timeout: 15_000 })
    await screenshot(page, 'commit-cancelled')
    assert.equal(git(folder, 'rev-list', '--count', 'main..HEAD'), '0', 'nothing was committed')
    assert.equal(git(folder, 'diff', '--cached', '--name-only'), 'notes.txt', 'the staging stays')
    assert.equal(await panel.locator('[data-action="cancel-commit"]').count(), 0)
    // The hook is gone with the commit: no process waits on the fifo any more.
    const waiting = spawnSync('pgrep', ['-f', '--', `cat ${fifo}`], { encoding: 'utf8' })
    assert.equal(waiting.stdout.trim(), '', 'the hook outlived its cancelled commit')
  })
})
