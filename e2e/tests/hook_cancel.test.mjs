// A commit or a merge whose git hook never ends: after a few seconds the view offers Cancel, and
// cancelling ends the hook and shows why nothing happened. The hook waits on a fifo that nothing
// writes, so only the cancel can end it.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, pickInPagePicker, screenshot, waitUntil } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'

// The view with Cancel offered, in both themes at a small and a large window; the page is left dark.
async function screenshotsOf(page, cancel, name) {
  for (const [width, height] of [[1000, 700], [1400, 900]]) {
    await page.setViewportSize({ width, height })
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await cancel.scrollIntoViewIfNeeded()
      await screenshot(page, `${name}-${scheme}-${width}`)
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' })
}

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
      // A folder that is not a repository yet: the repository git makes for it gets the same hook
      // from the user's template folder.
      mkdirSync(join(home, 'work', 'fresh'), { recursive: true })
      writeFileSync(join(home, 'work', 'fresh', 'README.md'), '# fresh\n')
      const template = join(home, 'git-template')
      mkdirSync(join(template, 'hooks'), { recursive: true })
      writeFileSync(join(template, 'hooks', 'pre-commit'), `#!/bin/sh\ncat '${fifo}' >/dev/null\n`)
      chmodSync(join(template, 'hooks', 'pre-commit'), 0o755)
      writeFileSync(join(home, '.gitconfig'), `[init]\n\ttemplateDir = ${template}\n`, { flag: 'a' })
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

  it('offers Cancel on a merge that waits on the hook of its commit, and leaves main and the branch as they were', async () => {
    const page = run.app.page
    // The branch is one commit ahead (made past the hook), so that it can be merged.
    git(folder, '-c', 'core.hooksPath=/dev/null', 'commit', '-qm', 'Notes')
    const mainBefore = git(repo, 'rev-parse', 'main')
    const branchBefore = git(folder, 'rev-parse', 'HEAD')
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-hook"]').click()
    await byTestId(page, 'mode-bar').locator('[data-mode="history"]').click()
    const zone = byTestId(page, 'merge-zone')
    await zone.locator('[data-action="commit-to-main"]').click()
    const confirm = byTestId(page, 'preflight-panel').locator('[data-action="confirm-apply"]')
    await confirm.waitFor()
    // The agent writes once the checks have passed: the merge commits that first, in the hook.
    writeFileSync(join(folder, 'late.txt'), 'late\n')
    await confirm.click()

    await zone.getByText('Committing...').waitFor()
    const cancel = zone.locator('[data-action="cancel-merge"]')
    await cancel.waitFor({ timeout: 15_000 })
    await screenshotsOf(page, cancel, 'merge-cancel-offered')
    await cancel.click()
    await zone
      .locator('[data-testid="merge-result"]')
      .getByText("Nothing was merged: the workstream's uncommitted work could not be committed: git commit failed: cancelled while the pre-commit hook was running")
      .waitFor({ timeout: 15_000 })
    await screenshot(page, 'merge-cancelled')
    assert.equal(git(repo, 'rev-parse', 'main'), mainBefore, 'main did not move')
    assert.equal(git(folder, 'rev-parse', 'HEAD'), branchBefore, 'the branch did not move')
    assert.equal(git(folder, 'status', '--porcelain'), 'A  late.txt', 'the late write is kept, staged by the checkpoint, uncommitted')
    assert.equal(git(repo, 'status', '--porcelain'), '', 'the project folder saw nothing')
    assert.equal(await zone.locator('[data-action="cancel-merge"]').count(), 0)
    await zone.locator('[data-action="commit-to-main"]').getByText('Commit to main').waitFor()
    await waitUntil(() => spawnSync('pgrep', ['-f', '--', `cat ${fifo}`], { encoding: 'utf8' }).stdout.trim() === '', {
      what: 'the hook to end with its cancelled merge',
    })
  })
  it('offers Cancel while the first commit of a new project waits on its hook, and a cancelled add leaves the folder as it was', async () => {
    const page = run.app.page
    const fresh = join(run.home, 'work', 'fresh')
    await byTestId(page, 'add-menu').click()
    await page.getByRole('button', { name: 'Add Project' }).click()
    await byTestId(page, 'choose-folder').click()
    await pickInPagePicker(page, join(run.home, 'work'), 'fresh')
    await byTestId(page, 'add-project-submit').click()
    const dialog = byTestId(page, 'add-project-dialog')
    const cancel = dialog.locator('[data-action="add-project"]')
    await cancel.waitFor({ timeout: 15_000 })
    await screenshotsOf(page, cancel, 'add-project-cancel-offered')
    await cancel.click()
    await byTestId(page, 'add-project-error')
      .getByText('Failed to create initial checkpoint: cancelled while the pre-commit hook was running')
      .waitFor({ timeout: 15_000 })
    await screenshot(page, 'add-project-cancelled')
    assert.equal(existsSync(join(fresh, '.git')), false, 'the half-made repository is gone')
    assert.equal(existsSync(join(fresh, 'README.md')), true)
    const rows = await invoke(page, 'plugin:sql|select', {
      db: 'sqlite:velquist.db',
      query: 'SELECT id FROM projects WHERE path = $1',
      values: [fresh],
    })
    assert.deepEqual(rows.ok, [], 'no project was added')
    await waitUntil(() => spawnSync('pgrep', ['-f', '--', `cat ${fifo}`], { encoding: 'utf8' }).stdout.trim() === '', {
      what: 'the hook to end with its cancelled first commit',
    })
  })
})
