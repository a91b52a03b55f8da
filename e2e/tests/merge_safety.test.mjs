// What must never lose work or hide a stop, seen in Chromium on a real repository: the resources
// panel judges "merged" when it deletes (work saved by "Remove Anyway" keeps its branch), shows why a
// deletion failed on the row and lists worktrees whose folders were deleted by hand; the change view
// shows a stopped rebase with its conflicted files and aborts it.
import assert from 'node:assert/strict'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, screenshot } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'

describe('work kept and stops shown', () => {
  const fakes = makeFakeClis({ scenario: { runs: [] } })
  const run = appOnHome({ env: fakes.env })
  let repo
  const folders = {}

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { '.gitignore': '.velquist/\n', 'src/price.ts': 'export const price = 1\n' })
      // Added by hand, with an edit nobody committed.
      folders.manual = join(repo, '.velquist', 'worktrees', 'manual-wt')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/manual-wt', folders.manual, 'main')
      writeFileSync(join(folders.manual, 'notes.txt'), 'work in progress\n')
      // A worktree whose folder was deleted by hand: git still holds its branch checked out.
      const gone = join(repo, '.velquist', 'worktrees', 'gone')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/gone', gone, 'main')
      rmSync(gone, { recursive: true, force: true })
      // A workstream stopped in the middle of catching up with main.
      folders.clash = join(repo, '.velquist', 'worktrees', 'clash')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/clash', folders.clash, 'main')
      writeFileSync(join(folders.clash, 'src', 'price.ts'), 'export const price = 42\n')
      git(folders.clash, 'commit', '-q', '-am', 'price 42')
      writeFileSync(join(folders.clash, 'extra.ts'), 'export const extra = 1\n')
      git(folders.clash, 'add', '.')
      git(folders.clash, 'commit', '-q', '-m', 'extra')
      writeFileSync(join(repo, 'src', 'price.ts'), 'export const price = 2\n')
      git(repo, 'commit', '-q', '-am', 'main: price 2')
      try {
        git(folders.clash, 'rebase', 'main')
      } catch {
        // Stops on the conflict in src/price.ts, as intended.
      }
    })
    const page = run.app.page
    await addProject(page, repo)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w-clash', 'p1', 'clash', 'Raise the price', 'complete', 'claude', $1, 'velquist/clash', 1, 1)",
      [folders.clash],
    )
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  const ahead = (branch) => Number(git(repo, 'rev-list', '--count', `main..${branch}`))
  const branchExists = (branch) => git(repo, 'branch', '--list', branch) !== ''

  it('keeps a branch that "Remove Anyway" saved work onto, and shows on the row why a deletion failed', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="resources"]').click()
    const panel = byTestId(page, 'resources-panel')
    const worktrees = panel.locator('[data-section="orphan-worktrees"]')
    const branches = panel.locator('[data-section="orphan-branches"]')
    const missing = panel.locator('[data-section="missing-worktrees"]')
    const branchRow = (name) => branches.locator(`[data-branch="${name}"]`)

    await worktrees.locator('[data-worktree="manual-wt"]').getByText('(has changes)').waitFor()
    assert.equal(await branchRow('velquist/manual-wt').locator('[data-field="ahead"]').innerText(), 'merged')
    await missing.locator(`[data-prunable$="/gone"]`).getByText('velquist/gone').waitFor()

    // "Remove Anyway" saves the edit onto the branch; the rows are scanned again at once.
    const manual = worktrees.locator('[data-worktree="manual-wt"]')
    await manual.locator('[data-action="remove-anyway"]').click()
    await manual.locator('[data-action="confirm"]').click()
    await manual.waitFor({ state: 'detached' })
    assert.equal(ahead('velquist/manual-wt'), 1)
    await branchRow('velquist/manual-wt').locator('[data-field="ahead"]').getByText('1 ahead').waitFor()

    // "Delete All Merged" takes only what is merged now; the branch held by the missing worktree
    // stays, with git's reason on its row.
    await branches.locator('[data-action="delete-merged"]').click()
    const failure = branchRow('velquist/gone').locator('[data-field="failure"]')
    await failure.waitFor()
    assert.match(await failure.innerText(), /Cannot delete branch 'velquist\/gone' checked out at/)
    assert.ok(branchExists('velquist/manual-wt'), 'the saved work is still on its branch')
    assert.equal(ahead('velquist/manual-wt'), 1)
    await screenshot(page, 'resources-kept-and-refused-dark')

    // Pruning the missing worktree lets its branch go.
    await missing.locator('[data-action="prune-worktrees"]').click()
    await missing.waitFor({ state: 'detached' })
    await branchRow('velquist/gone').locator('[data-action="delete"]').click()
    await branchRow('velquist/gone').waitFor({ state: 'detached' })
    assert.equal(branchExists('velquist/gone'), false)
    assert.ok(branchExists('velquist/manual-wt'))
  })

  it('shows a stopped rebase with its conflicted file, and aborts it', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w-clash"]').click()
    await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').click()
    const panel = byTestId(page, 'changes-panel')
    const state = panel.locator('[data-testid="rebase-state"]')
    await state.getByText('Rebase in progress').waitFor()
    await state.getByText('commit 1 of 2').waitFor()
    const conflicted = state.locator('[data-section="conflicted"][data-file="src/price.ts"]')
    await conflicted.waitFor()
    await conflicted.click()
    await byTestId(page, 'diff-pane').getByText('src/price.ts').first().waitFor()
    await screenshot(page, 'changes-rebase-stopped-dark')

    const before = git(repo, 'rev-parse', 'velquist/clash')
    await state.locator('[data-action="abort-rebase"]').click()
    await state.waitFor({ state: 'detached' })
    assert.equal(git(folders.clash, 'rev-parse', 'HEAD'), before)
    assert.equal(git(folders.clash, 'status', '--porcelain'), '')
  })
})
