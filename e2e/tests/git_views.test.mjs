// The git views in Chromium on real repositories: the change view (listing, polling, staging,
// committing, setting aside, diffs in both themes), the history with its fork point, the safety
// checks and merges of the merge view, and the apply wizard over three workstreams.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, HOME: cwd, GIT_CONFIG_NOSYSTEM: '1' },
  }).trim()

const sql = async (page, query, values = []) => {
  const answer = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
  assert.equal(answer.err, undefined, answer.err)
}

const LINES = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`)

/** A worktree on its own branch with `files` committed there (and `dirty` left uncommitted). */
function workstreamRepo(repo, slug, files, dirty = {}) {
  const folder = join(repo, '.velquist', 'worktrees', slug)
  git(repo, 'worktree', 'add', '-q', '-b', `velquist/${slug}`, folder, 'main')
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(folder, name, '..'), { recursive: true })
    writeFileSync(join(folder, name), text)
  }
  if (Object.keys(files).length) {
    git(folder, 'add', '.')
    git(folder, 'commit', '-q', '-m', `checkpoint: ${slug}`)
  }
  for (const [name, text] of Object.entries(dirty)) writeFileSync(join(folder, name), text)
  return folder
}

describe('the git views', { timeout: 300_000 }, () => {
  const run = appOnHome()
  let repo
  const folders = {}

  before(async () => {
    await run.start((home) => {
      repo = join(home, 'work', 'shop')
      mkdirSync(join(repo, 'src'), { recursive: true })
      writeFileSync(join(repo, '.gitignore'), '.velquist/\n')
      writeFileSync(join(repo, 'shared.txt'), LINES.join('\n') + '\n')
      writeFileSync(join(repo, 'src', 'cart.ts'), 'export const total = (xs: number[]) => xs.reduce((a, b) => a + b, 0)\n')
      writeFileSync(join(repo, 'src', 'price.ts'), 'export const price = 1\n')
      git(repo, 'init', '-q', '-b', 'main')
      // The app commits as whoever the repository says.
      git(repo, 'config', 'user.name', 'T')
      git(repo, 'config', 'user.email', 't@example.com')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'first')
      const long = Array.from({ length: 400 }, (_, i) => `export const value${i} = ${i} // keep`).join('\n') + '\n'
      folders.cart = workstreamRepo(repo, 'cart', { 'src/cart.ts': 'export const total = (xs: number[]) => xs.reduce((a, b) => a + b, 1)\n', 'src/values.ts': long })
      folders.clash = workstreamRepo(repo, 'clash', { 'src/price.ts': 'export const price = 42\n' })
      const one = [...LINES]
      one[1] = 'line 2 from alpha'
      const two = [...LINES]
      two[17] = 'line 18 from beta'
      folders.alpha = workstreamRepo(repo, 'alpha', { 'shared.txt': one.join('\n') + '\n', 'alpha.txt': 'alpha\n' })
      folders.beta = workstreamRepo(repo, 'beta', { 'shared.txt': two.join('\n') + '\n' }, { 'beta-notes.txt': 'not yet committed\n' })
      folders.gamma = workstreamRepo(repo, 'gamma', { 'docs/gamma.md': '# gamma\n' })
      // Main moves on after the forks: one conflicting change, one elsewhere.
      writeFileSync(join(repo, 'src', 'price.ts'), 'export const price = 2\n')
      writeFileSync(join(repo, 'NEWS.md'), 'news\n')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'main: count instead')
    })
    const page = run.app.page
    await sql(page, 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', ['p1', 'shop', repo])
    const rows = [
      ['w-cart', 'cart', 'Make the cart total start from one'],
      ['w-clash', 'clash', 'Replace the cart total'],
      ['w-alpha', 'alpha', 'Alpha edits the top of shared.txt'],
      ['w-beta', 'beta', 'Beta edits the bottom of shared.txt'],
      ['w-gamma', 'gamma', 'Gamma writes docs'],
    ]
    for (const [id, slug, description] of rows) {
      await sql(
        page,
        'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
          "VALUES ($1, 'p1', $2, $3, 'complete', 'claude', $4, $5, 1, 1)",
        [id, slug, description, folders[slug], `velquist/${slug}`],
      )
    }
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(() => run.finish())

  async function showWorkstream(id, mode) {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator(`[data-workstream-id="${id}"]`).click()
    await byTestId(page, 'mode-bar').locator(`[data-mode="${mode}"]`).click()
  }

  it('lists a worktree’s changes, follows edits made outside, stages, unstages, commits and sets aside', async () => {
    const page = run.app.page
    writeFileSync(join(folders.cart, 'README.md'), 'edited by the agent\n')
    await showWorkstream('w-cart', 'changes')
    const panel = byTestId(page, 'changes-panel')
    const file = (section, path) => panel.locator(`[data-section="${section}"][data-file="${path}"]`)
    await file('unstaged', 'README.md').waitFor()
    await panel.locator('[data-section-header="against-base"]').getByText('Against main (2 files)').waitFor()
    await panel.getByText('1 new here').waitFor()

    // An edit made while the view is shown appears with the next poll.
    writeFileSync(join(folders.cart, 'notes.txt'), 'new\n')
    await file('unstaged', 'notes.txt').waitFor({ timeout: 8000 })

    await file('unstaged', 'README.md').locator('[data-action="row"]').click()
    const staged = panel.locator('[data-section-header="staged"]')
    await file('staged', 'README.md').waitFor()
    assert.equal(git(folders.cart, 'diff', '--cached', '--name-only'), 'README.md')
    await file('staged', 'README.md').locator('[data-action="row"]').click()
    await staged.waitFor({ state: 'detached' })

    await panel.locator('[data-action="stage-all"]').click()
    await file('staged', 'notes.txt').waitFor()
    const commitButton = panel.locator('[data-action="commit"]')
    await panel.locator('[data-testid="commit-message"]').fill('   ')
    assert.equal(await commitButton.isDisabled(), true, 'a message of spaces cannot be committed')
    await panel.locator('[data-testid="commit-message"]').fill('Notes and readme')
    await commitButton.click()
    await panel.locator('[data-section-header="committed"]').getByText('Committed (2 checkpoints)').waitFor().catch(async (e) => {
      await screenshot(page, 'debug-commit')
      console.log(git(folders.cart, 'log', '--oneline', '-3'), '|', git(folders.cart, 'status', '--porcelain'))
      throw e
    })
    assert.equal(git(folders.cart, 'log', '-1', '--format=%s'), 'Notes and readme')
    assert.equal(git(folders.cart, 'status', '--porcelain'), '')

    writeFileSync(join(folders.cart, 'notes.txt'), 'changed again\n')
    await file('unstaged', 'notes.txt').waitFor({ timeout: 8000 })
    await panel.locator('[data-action="stash"]').click()
    await byTestId(page, 'stash-line').getByText('1 set aside').waitFor()
    assert.equal(git(folders.cart, 'status', '--porcelain'), '')
    await byTestId(page, 'stash-line').locator('[data-action="restore"]').click()
    await file('unstaged', 'notes.txt').waitFor()
    assert.equal(readFileSync(join(folders.cart, 'notes.txt'), 'utf8'), 'changed again\n')
  })

  it('shows a file’s diff with syntax colours, unified and side by side, in both themes', async () => {
    const page = run.app.page
    const panel = byTestId(page, 'changes-panel')
    await panel.locator('[data-section-header="against-base"] [data-action="toggle-section"]').click()
    await panel.locator('[data-section="against-base"][data-file="src/cart.ts"]').click()
    const viewer = byTestId(page, 'diff-viewer')
    await viewer.locator('.cm-changedLine').first().waitFor()
    assert.match(await viewer.locator('.cm-deletedChunk').first().innerText(), /reduce/)
    // The TypeScript grammar is loaded: tokens carry highlight classes.
    assert.ok((await viewer.locator('.cm-content span[class^="ͼ"]').count()) > 0, 'no syntax colours')
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await viewer.locator('.cm-changedLine').first().waitFor()
      await screenshot(page, `git-changes-diff-${scheme}`)
    }
    await viewer.locator('[data-layout-option="split"]').click()
    await viewer.locator('.cm-mergeView').waitFor()
    await screenshot(page, 'git-changes-diff-split-light')

    await panel.locator('[data-section="against-base"][data-file="src/values.ts"]').click()
    await viewer.locator('.cm-mergeView').waitFor()
    await page.emulateMedia({ colorScheme: 'dark' })
    await viewer.locator('[data-layout-option="unified"]').click()
    await viewer.locator('.cm-changedLine').first().waitFor()
    await screenshot(page, 'git-changes-new-file-dark')
  })

  it('shows the branch history with its fork point and what main gained since', async () => {
    const page = run.app.page
    await showWorkstream('w-cart', 'history')
    const panel = byTestId(page, 'history-panel')
    const graph = byTestId(page, 'branch-graph')
    await graph.getByText('Notes and readme').waitFor()
    await graph.getByText('checkpoint: cart').waitFor()
    const fork = byTestId(page, 'fork-point')
    await fork.getByText('Forked from main').waitFor()
    await fork.getByText('first').waitFor()
    await fork.locator('[data-action="main-ahead"]').getByText('main is 1 commit ahead').click()
    await byTestId(page, 'main-since-fork').getByText('main: count instead').waitFor()

    await graph.locator('button', { hasText: 'checkpoint: cart' }).click()
    const detail = byTestId(page, 'commit-detail')
    await detail.getByText('2 files changed').waitFor()
    await detail.locator('[data-file="src/cart.ts"]').click()
    await detail.locator('.cm-changedLine').first().waitFor()
    await screenshot(page, 'git-history-dark')
    await page.emulateMedia({ colorScheme: 'light' })
    await screenshot(page, 'git-history-light')
    await page.emulateMedia({ colorScheme: 'dark' })
    assert.equal(await panel.locator('[data-testid="merge-zone"]').count(), 1)
  })

  it('checks a dirty and a conflicting branch before merging, fixes the dirty one and squash-merges it', async () => {
    const page = run.app.page
    // Conflicting: the checks say so and offer the agent, and nothing is merged.
    await showWorkstream('w-clash', 'history')
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    const checks = byTestId(page, 'preflight-panel')
    await checks.locator('[data-check="conflicts"][data-passed="false"]').waitFor()
    await checks.getByText('File conflicts detected').waitFor()
    await checks.locator('[data-check="conflicts"] [data-fix="resolve"]').getByText('Ask agent to fix').waitFor()
    assert.equal(await checks.locator('[data-action="confirm-apply"]').count(), 0)
    await screenshot(page, 'git-preflight-conflict')

    // Dirty: "Save now" commits the worktree, the checks pass, and the squash lands on main.
    const mainBefore = git(repo, 'rev-parse', 'main')
    await showWorkstream('w-cart', 'history')
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    await checks.locator('[data-check="worktree_dirty"][data-passed="false"]').waitFor()
    await screenshot(page, 'git-preflight-dirty')
    await checks.locator('[data-check="worktree_dirty"] [data-fix="save"]').click()
    await checks.locator('[data-check="worktree_dirty"][data-passed="true"]').waitFor()
    assert.equal(git(folders.cart, 'log', '-1', '--format=%s'), 'chore: auto-commit before merge')
    await checks.locator('[data-action="confirm-apply"]').waitFor()
    await screenshot(page, 'git-preflight-clean')
    await checks.locator('[data-action="confirm-apply"]').click()
    await page.waitForFunction(() => !document.querySelector('[data-workstream-id="w-cart"]'), null, { timeout: 20_000 })
    assert.equal(git(repo, 'log', '-1', '--format=%s', 'main'), 'Make the cart total start from one')
    assert.equal(git(repo, 'rev-parse', 'main~1'), mainBefore)
    // The project folder follows main right after the merge: nothing shows as changed there.
    for (let i = 0; i < 50 && git(repo, 'status', '--porcelain') !== ''; i++) await page.waitForTimeout(200)
    assert.equal(git(repo, 'status', '--porcelain'), '')
    assert.match(readFileSync(join(repo, 'src', 'values.ts'), 'utf8'), /value399/)
  })

  it('applies three workstreams through the wizard, the overlap last, ending with the folder synced', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    const applyAll = page.locator('[data-action="apply-all"]')
    await applyAll.waitFor({ timeout: 20_000 })
    await applyAll.click()
    const wizard = byTestId(page, 'apply-wizard')
    const queue = wizard.locator('[data-testid="wizard-queue"]')
    await queue.waitFor()
    const order = await queue.locator('[data-entry]').evaluateAll((els) => els.map((e) => e.dataset.entry))
    // The clashing one conflicts but overlaps none of the others' files here; the overlapping pair comes last.
    assert.deepEqual(order.slice(-2).sort(), ['w-alpha', 'w-beta'])
    await queue.locator('[data-entry="w-alpha"]').getByText(/shared with beta/).waitFor()
    await screenshot(page, 'git-wizard-queue')

    await wizard.locator('[data-action="wizard-start"]').click()
    const checks = wizard.locator('[data-testid="preflight-panel"]')
    for (let step = 0; step < order.length; step++) {
      const id = order[step]
      await wizard.getByText(`Applying ${step + 1} of ${order.length}`).waitFor()
      await checks.locator('[data-action="confirm-apply"], [data-check][data-passed="false"]').first().waitFor({ timeout: 20_000 })
      if (id === 'w-clash') {
        await checks.getByText('File conflicts detected').waitFor()
        await checks.getByTitle('Close').click() // skips it
        continue
      }
      if (id === 'w-beta') {
        await checks.locator('[data-check="worktree_dirty"] [data-fix="save"]').click()
        await wizard.locator('[data-testid="preflight-panel"] [data-check="worktree_dirty"][data-passed="true"]').waitFor()
        await screenshot(page, 'git-wizard-checks')
      }
      await checks.locator('[data-action="confirm-apply"]').click()
    }
    await byTestId(page, 'wizard-summary').getByText('3 workstreams applied to main').waitFor()
    assert.equal(await wizard.locator('[data-entry="w-clash"]').getAttribute('data-status'), 'skipped')
    await screenshot(page, 'git-wizard-summary')
    await wizard.locator('[data-action="wizard-finish"]').click()
    await wizard.waitFor({ state: 'detached', timeout: 20_000 })

    const shared = readFileSync(join(repo, 'shared.txt'), 'utf8')
    assert.match(shared, /line 2 from alpha/)
    assert.match(shared, /line 18 from beta/)
    assert.equal(readFileSync(join(repo, 'beta-notes.txt'), 'utf8'), 'not yet committed\n', 'the uncommitted edit reached main')
    assert.ok(existsSync(join(repo, 'docs', 'gamma.md')))
    assert.equal(git(repo, 'status', '--porcelain'), '')
    assert.equal(existsSync(folders.alpha), false, 'applied worktrees are removed')
    assert.match(git(repo, 'branch', '--list', 'velquist/clash'), /velquist\/clash/)
  })
})
