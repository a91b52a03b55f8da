// The git views in Chromium on real repositories: the change view (listing, polling, staging,
// committing, setting aside, diffs in both themes), the history with its fork point, the safety
// checks and merges of the merge view, and the apply wizard over three workstreams.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot, waitUntil } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'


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

/** A complete workstream of project p1 for each [id, slug, description], on the slug's folder and branch. */
async function addWorkstreams(page, folders, rows) {
  for (const [id, slug, description] of rows)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ($1, 'p1', $2, $3, 'complete', 'claude', $4, $5, 1, 1)",
      [id, slug, description, folders[slug], `velquist/${slug}`],
    )
}

describe('the git views', () => {
  // The agents asked to fix a conflict: each run says it will and ends.
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          steps: [
            { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } },
            { line: { type: 'assistant', message: { content: [{ type: 'text', text: 'Resolving the conflicts.' }] } } },
            { line: { type: 'result', subtype: 'success', result: 'done' } },
          ],
        },
      ],
    },
  })
  const run = appOnHome({ env: fakes.env })
  let repo
  const folders = {}

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), {
        '.gitignore': '.velquist/\n',
        'shared.txt': LINES.join('\n') + '\n',
        'src/cart.ts': 'export const total = (xs: number[]) => xs.reduce((a, b) => a + b, 0)\n',
        'src/price.ts': 'export const price = 1\n',
      })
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
      folders.delta = workstreamRepo(repo, 'delta', { 'docs/delta.md': '# delta\n' }, { 'delta-draft.txt': 'draft\n' })
      folders.epsilon = workstreamRepo(repo, 'epsilon', { 'src/eps.ts': 'export const eps = 1\n' })
      // Main moves on after the forks: one conflicting change, one elsewhere.
      writeFileSync(join(repo, 'src', 'price.ts'), 'export const price = 2\n')
      writeFileSync(join(repo, 'NEWS.md'), 'news\n')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'main: count instead')
    })
    const page = run.app.page
    await addProject(page, repo)
    const rows = [
      ['w-cart', 'cart', 'Make the cart total start from one'],
      ['w-clash', 'clash', 'Replace the cart total'],
      ['w-alpha', 'alpha', 'Alpha edits the top of shared.txt'],
      ['w-beta', 'beta', 'Beta edits the bottom of shared.txt'],
      ['w-gamma', 'gamma', 'Gamma writes docs'],
      ['w-delta', 'delta', 'Delta documents the shop'],
      ['w-epsilon', 'epsilon', 'Epsilon adds a constant'],
    ]
    await addWorkstreams(page, folders, rows)
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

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
    await detail.locator('[data-testid="diff-viewer"]').scrollIntoViewIfNeeded()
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
    await checks.locator('[data-action="recheck"]').scrollIntoViewIfNeeded()
    await screenshot(page, 'git-preflight-conflict')

    // "Ask agent to fix" hands the conflict and the branch's commits to the agent, in the chat.
    await checks.locator('[data-check="conflicts"] [data-fix="resolve"]').click()
    await byTestId(page, 'mode-bar').locator('[data-mode="chat"][aria-selected="true"]').waitFor()
    const asked = await fakes.waitForRecord((r) => r.mode === 'headless' && r.cwd === folders.clash)
    assert.match(asked.prompt, /^I'm merging this workstream's branch into main, but there are merge conflicts in the following files:\n\n- src\/price\.ts\n/)
    assert.match(asked.prompt, new RegExp(`\\n- ${git(folders.clash, 'rev-parse', '--short=7', 'HEAD')} checkpoint: clash\\n`))
    // Only the branch's own commits: the commit of main it forked from is not one of them.
    const forkPoint = git(folders.clash, 'merge-base', 'HEAD', 'main').slice(0, 7)
    assert.doesNotMatch(asked.prompt, new RegExp(`\\n- ${forkPoint} `), 'the fork point is listed as a commit of the branch')
    assert.equal(git(repo, 'log', '-1', '--format=%s', 'main'), 'main: count instead', 'nothing was merged')

    // Dirty: "Save now" commits the worktree, the checks pass, and the squash lands on main.
    const mainBefore = git(repo, 'rev-parse', 'main')
    await showWorkstream('w-cart', 'history')
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    await checks.locator('[data-check="worktree_dirty"][data-passed="false"]').waitFor()
    await checks.locator('[data-action="recheck"]').scrollIntoViewIfNeeded()
    await screenshot(page, 'git-preflight-dirty')

    // Without a name git refuses the commit: its own words show in a bounded block, nothing is saved.
    const headBefore = git(folders.cart, 'rev-parse', 'HEAD')
    git(folders.cart, 'config', 'user.useConfigOnly', 'true')
    git(folders.cart, 'config', '--unset', 'user.name')
    git(folders.cart, 'config', '--unset', 'user.email')
    await checks.locator('[data-check="worktree_dirty"] [data-fix="save"]').click()
    const refused = checks.locator('[data-check="worktree_dirty"] [data-testid="fix-error"]')
    await refused.getByText(/Author identity unknown/).waitFor()
    const look = await refused.evaluate((el) => {
      const style = getComputedStyle(el)
      return { font: style.fontFamily, wrap: style.whiteSpace, scrolls: el.scrollHeight > el.clientHeight, fits: el.scrollWidth <= el.clientWidth }
    })
    assert.match(look.font, /mono/i)
    assert.equal(look.wrap, 'pre-wrap')
    assert.ok(look.scrolls && look.fits, JSON.stringify(look))
    assert.equal(git(folders.cart, 'rev-parse', 'HEAD'), headBefore)
    await refused.scrollIntoViewIfNeeded()
    const scheme0 = await page.evaluate(() => (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'))
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await screenshot(page, `git-preflight-save-no-user-${scheme}`)
    }
    await page.emulateMedia({ colorScheme: scheme0 })
    git(folders.cart, 'config', '--unset', 'user.useConfigOnly')
    git(folders.cart, 'config', 'user.name', 'T')
    git(folders.cart, 'config', 'user.email', 't@example.com')

    await checks.locator('[data-check="worktree_dirty"] [data-fix="save"]').click()
    await checks.locator('[data-check="worktree_dirty"][data-passed="true"]').waitFor()
    assert.equal(git(folders.cart, 'log', '-1', '--format=%s'), 'chore: auto-commit before merge')
    await checks.locator('[data-action="confirm-apply"]').waitFor()
    await checks.locator('[data-action="confirm-apply"]').scrollIntoViewIfNeeded()
    await screenshot(page, 'git-preflight-clean')
    await checks.locator('[data-action="confirm-apply"]').click()
    await page.waitForFunction(() => !document.querySelector('[data-workstream-id="w-cart"]'), null, { timeout: 20_000 })
    assert.equal(git(repo, 'log', '-1', '--format=%s', 'main'), 'Make the cart total start from one')
    assert.equal(git(repo, 'rev-parse', 'main~1'), mainBefore)
    // The project folder follows main right after the merge: nothing shows as changed there.
    await waitUntil(() => git(repo, 'status', '--porcelain') === '', { what: 'a clean project folder' })
    assert.match(readFileSync(join(repo, 'src', 'values.ts'), 'utf8'), /value399/)
  })

  it('merges with a merge commit from the history view, and the Git tab follows at once', async () => {
    const page = run.app.page
    const activity = byTestId(page, 'activity-panel')
    await showWorkstream('w-epsilon', 'history')
    await activity.locator('[data-tab="git"]').click()
    const tab = byTestId(page, 'git-tab')
    await tab.getByText(/· \d+ commits/).waitFor()
    await tab.getByText('Make the cart total start from one').waitFor()

    const zone = byTestId(page, 'merge-zone')
    await zone.locator('[data-strategy="merge"]').click()
    await zone.getByText('1 commit + merge commit').waitFor()
    await zone.locator('[data-action="commit-to-main"]').click()
    const checks = byTestId(page, 'preflight-panel')
    await checks.locator('[data-action="confirm-apply"]').click()
    await page.waitForFunction(() => !document.querySelector('[data-workstream-id="w-epsilon"]'), null, { timeout: 20_000 })
    assert.equal(git(repo, 'log', '-1', '--format=%P', 'main').split(' ').length, 2, 'a merge commit has two parents')
    assert.equal(git(repo, 'show', 'main:src/eps.ts'), 'export const eps = 1')

    // The merge reaches the tab without waiting for its 30 s refresh.
    const subject = git(repo, 'log', '-1', '--format=%s', 'main')
    const row = tab.locator(`[data-commit="${git(repo, 'rev-parse', 'main')}"]`)
    await row.getByText(subject).waitFor({ timeout: 5000 })
    const files = tab.locator('[data-testid="git-tab-files"]')
    await row.click()
    await files.waitFor()
    await row.click()
    await files.waitFor({ state: 'detached' })

    // A file of the squash commit opens in the project's editor.
    await tab.locator('[data-commit]', { hasText: 'Make the cart total start from one' }).click()
    await files.getByText('src/values.ts').waitFor()
    await screenshot(page, 'git-tab-dark')
    await files.getByTitle('Open src/cart.ts in editor').click()
    const tabs = byTestId(page, 'workstream-tabs')
    await tabs.getByTitle('Close editor').waitFor()
    await byTestId(page, 'mode-bar').locator('[data-mode="editor"][aria-selected="true"]').waitFor()
    await tabs.getByTitle('Close editor').click()
    await activity.locator('[data-tab="activity"]').click()
  })

  it('applies from the review card only through the safety checks', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    const card = byTestId(page, 'activity-panel').locator('[data-testid="workstream-card"]', { hasText: 'Delta documents the shop' })
    await card.getByTitle('Review & merge').click()
    const review = card.locator('[data-testid="review-expand"]')
    await review.locator('[data-testid="review-files"]').getByText('docs/delta.md').waitFor()
    const mainBefore = git(repo, 'rev-parse', 'main')
    await review.locator('[data-action="review-apply"]').click()
    const checks = review.locator('[data-testid="preflight-panel"]')
    await checks.locator('[data-check="worktree_dirty"][data-passed="false"]').waitFor()
    assert.equal(git(repo, 'rev-parse', 'main'), mainBefore, 'nothing is merged before the checks pass')
    assert.equal(readFileSync(join(folders.delta, 'delta-draft.txt'), 'utf8'), 'draft\n')
    await screenshot(page, 'git-review-checks-dark')
    await checks.locator('[data-check="worktree_dirty"] [data-fix="save"]').click()
    await checks.locator('[data-action="confirm-apply"]').click()
    await card.waitFor({ state: 'detached', timeout: 20_000 })
    assert.equal(git(repo, 'show', 'main:delta-draft.txt'), 'draft', 'the saved draft reached main')
    await waitUntil(() => git(repo, 'status', '--porcelain') === '', { what: 'a clean project folder' })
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
    let order = await queue.locator('[data-entry]').evaluateAll((els) => els.map((e) => e.dataset.entry))
    // The clashing one conflicts but overlaps none of the others' files here; the overlapping pair comes last.
    assert.deepEqual(order.slice(-2).sort(), ['w-alpha', 'w-beta'])
    await queue.locator('[data-entry="w-alpha"]').getByText(/shared with beta/).waitFor()
    await screenshot(page, 'git-wizard-queue')

    // Dragging the last row onto the first puts it first; the rest keep their order.
    const entry = (id) => queue.locator(`[data-entry="${id}"]`)
    await entry(order.at(-1)).dragTo(entry(order[0]))
    order = [order.at(-1), ...order.slice(0, -1)]
    assert.deepEqual(await queue.locator('[data-entry]').evaluateAll((els) => els.map((e) => e.dataset.entry)), order)
    await queue.locator('li').first().getByText('1', { exact: true }).waitFor()

    await wizard.locator('[data-action="wizard-start"]').click()
    const checks = wizard.locator('[data-testid="preflight-panel"]')
    for (let step = 0; step < order.length; step++) {
      const id = order[step]
      await wizard.getByText(`Applying ${step + 1} of ${order.length}`).waitFor()
      await checks.locator('[data-action="confirm-apply"], [data-check][data-passed="false"]').first().waitFor({ timeout: 20_000 })
      if (step === 0) {
        // At the checks nothing is applied yet: the bar shows the current entry started, not full.
        const share = await wizard
          .locator('[data-testid="wizard-progress"] [data-status="preflight"]')
          .evaluate((segment) => segment.firstElementChild.getBoundingClientRect().width / segment.getBoundingClientRect().width)
        assert.ok(share > 0 && share < 0.5, `the current segment is ${share} full`)
        assert.equal(await wizard.locator('[data-testid="wizard-progress"] [data-status="pending"] [data-testid="wizard-progress-fill"]').count(), 0)
      }
      if (id === 'w-clash') {
        await checks.getByText('File conflicts detected').waitFor()
        // Its agent hears what went in before it and what now conflicts; the entry stays current.
        await checks.locator('[data-check="conflicts"] [data-fix="resolve"]').click()
        const briefed = await fakes.waitForRecord((r) => r.cwd === folders.clash && r.prompt?.startsWith('The following workstreams'))
        assert.match(briefed.prompt, /^The following workstreams were applied to main before yours:\n- "/)
        assert.match(briefed.prompt, /\n\nYour workstream "Replace the cart total" has conflicts on:\n- src\/price\.ts\n/)
        await wizard.getByText(`Applying ${step + 1} of ${order.length}`).waitFor()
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

describe('pushing and catching up, against a local bare remote', () => {
  const run = appOnHome()
  let repo
  let remote
  const folders = {}
  const onRemote = (...args) => git(remote, ...args)

  before(async () => {
    await run.start((home) => {
      repo = join(home, 'work', 'ship')
      remote = join(home, 'remote', 'ship.git')
      mkdirSync(remote, { recursive: true })
      git(remote, 'init', '-q', '--bare', '-b', 'main')
      const many = Array.from({ length: 400 }, (_, i) => [`files/f${String(i).padStart(3, '0')}.txt`, `file ${i}\n`])
      makeRepo(repo, { '.gitignore': '.velquist/\n', 'a.txt': LINES.join('\n') + '\n', ...Object.fromEntries(many) })
      git(repo, 'remote', 'add', 'origin', remote)
      git(repo, 'push', '-q', '-u', 'origin', 'main')
      folders.ship = workstreamRepo(repo, 'ship', { 'ship.txt': 'ship\n' })
      folders.behind = workstreamRepo(repo, 'behind', { 'behind.txt': 'behind\n' })
      const tangled = [...LINES]
      tangled[0] = 'line 1 from the workstream'
      folders.tangle = workstreamRepo(repo, 'tangle', { 'a.txt': tangled.join('\n') + '\n' })
      folders.wide = workstreamRepo(repo, 'wide', {})
      for (let i = 0; i < 400; i++) writeFileSync(join(folders.wide, 'files', `f${String(i).padStart(3, '0')}.txt`), `file ${i} edited\n`)
      // Main moves on and is pushed: one commit the branches lack, touching what tangle touched.
      const moved = [...LINES]
      moved[0] = 'line 1 from main'
      writeFileSync(join(repo, 'a.txt'), moved.join('\n') + '\n')
      git(repo, 'commit', '-q', '-am', 'main: first line')
      git(repo, 'push', '-q', 'origin', 'main')
    })
    const page = run.app.page
    await addProject(page, repo, { name: 'ship' })
    await addWorkstreams(page, folders, [
      ['w-ship', 'ship', 'Ship the notes'],
      ['w-behind', 'behind', 'Falls behind main'],
      ['w-tangle', 'tangle', 'Tangles with main'],
      ['w-wide', 'wide', 'Writes four hundred files'],
    ])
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

  async function stageAndWrite(panel, message) {
    await panel.locator('[data-action="stage-all"]').click()
    await panel.locator('[data-testid="commit-message"]').fill(message)
  }

  it('draws a long change list a screenful at a time, complete wherever it is scrolled', async () => {
    const page = run.app.page
    await showWorkstream('w-wide', 'changes')
    const panel = byTestId(page, 'changes-panel')
    await panel.locator('[data-section-header="unstaged"]').getByText('Unstaged (400)').waitFor()
    assert.ok((await panel.locator('[data-file]').count()) < 100, 'every row is in the page')
    const list = panel.locator('[data-testid="changes-list"]')
    // The row under the middle of the list, after scrolling to a fraction of its height.
    const rowAt = (fraction) =>
      list.evaluate(async (el, f) => {
        el.scrollTop = (el.scrollHeight - el.clientHeight) * f
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        const box = el.getBoundingClientRect()
        return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-file]')?.getAttribute('data-file') ?? null
      }, fraction)
    const middle = await rowAt(0.5)
    assert.match(middle ?? '', /^files\/f(19|20)\d\.txt$/)
    assert.match((await rowAt(1)) ?? '', /^files\/f39\d\.txt$/)
    // The last row is drawn, inside the list's visible box.
    const [last, box] = await Promise.all([panel.locator('[data-file="files/f399.txt"]').boundingBox(), list.boundingBox()])
    assert.ok(last && last.y >= box.y && last.y + last.height <= box.y + box.height + 1, 'the last row is on screen')
    await panel.locator('[data-file="files/f399.txt"]').click()
    await byTestId(page, 'diff-viewer').locator('.cm-changedLine').getByText('file 399 edited').waitFor()
  })

  it('commits and pushes the branch; a push the remote refuses keeps the commit and shows why', async () => {
    const page = run.app.page
    await showWorkstream('w-ship', 'changes')
    const panel = byTestId(page, 'changes-panel')
    writeFileSync(join(folders.ship, 'notes.txt'), 'first notes\n')
    await panel.locator('[data-section="unstaged"][data-file="notes.txt"]').waitFor({ timeout: 15_000 })
    await stageAndWrite(panel, 'Notes, pushed')
    await panel.locator('[data-action="commit-push"]').click()
    await panel.locator('[data-testid="commit-box"]').waitFor({ state: 'detached' })
    assert.equal(onRemote('rev-parse', 'velquist/ship'), git(folders.ship, 'rev-parse', 'HEAD'))
    assert.equal(onRemote('log', '-1', '--format=%s', 'velquist/ship'), 'Notes, pushed')

    // The remote now turns every push away.
    const hook = join(remote, 'hooks', 'pre-receive')
    writeFileSync(hook, '#!/bin/sh\necho "pushes are frozen today" >&2\nexit 1\n', { mode: 0o755 })
    try {
      writeFileSync(join(folders.ship, 'notes.txt'), 'second notes\n')
      await panel.locator('[data-section="unstaged"][data-file="notes.txt"]').waitFor({ timeout: 15_000 })
      await stageAndWrite(panel, 'More notes')
      await panel.locator('[data-action="commit-push"]').click()
      const refusal = panel.locator('[data-testid="commit-error"]')
      await refusal.getByText(/pushes are frozen today/).waitFor()
      assert.equal(git(folders.ship, 'log', '-1', '--format=%s'), 'More notes', 'the commit stays')
      assert.equal(onRemote('log', '-1', '--format=%s', 'velquist/ship'), 'Notes, pushed')
      // Nothing is left staged once the list has been read again after the commit.
      await panel.locator('[data-testid="commit-box"]').waitFor({ state: 'detached' })
      await screenshot(page, 'git-changes-push-refused-dark')
    } finally {
      rmSync(hook)
    }

    // The merge controls push the branch too.
    await showWorkstream('w-ship', 'history')
    const zone = byTestId(page, 'merge-zone')
    await zone.locator('[data-action="push-branch"]').click()
    await zone.locator('[data-testid="merge-result"]').getByText('Pushed successfully').waitFor()
    assert.equal(onRemote('log', '-1', '--format=%s', 'velquist/ship'), 'More notes')
  })

  it('catches a branch up with main, and says which files need fixing when it cannot', async () => {
    const page = run.app.page
    await showWorkstream('w-behind', 'changes')
    const line = byTestId(page, 'ahead-behind')
    await line.getByText('1 update from main', { exact: true }).waitFor()
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      await screenshot(page, `git-changes-catch-up-${scheme}`)
    }
    await page.emulateMedia({ colorScheme: 'dark' })
    await line.locator('[data-action="catch-up"]').click()
    await line.locator('[data-testid="catch-up-result"]').getByText('Pulled in 1 update from main').waitFor()
    assert.equal(git(folders.behind, 'merge-base', '--is-ancestor', 'main', 'HEAD'), '')
    await line.getByText('1 update from main', { exact: true }).waitFor({ state: 'detached' })

    await showWorkstream('w-tangle', 'changes')
    await line.getByText('1 update from main', { exact: true }).waitFor()
    await line.locator('[data-action="catch-up"]').click()
    const result = line.locator('[data-testid="catch-up-result"]')
    await result.getByText('1 file need manual fixes').waitFor()
    assert.match(await result.getAttribute('class'), /status-thinking/)
    // The result goes after five seconds.
    await result.waitFor({ state: 'detached', timeout: 8000 })
  })

  it('fixes a stale and a dirty project folder from the safety checks', async () => {
    const page = run.app.page
    // Someone else pushes to main; the project learns of it with a fetch.
    const other = join(run.home, 'other')
    execFileSync('git', ['clone', '-q', remote, other])
    writeFileSync(join(other, 'theirs.txt'), 'theirs\n')
    git(other, 'add', '.')
    git(other, 'commit', '-q', '-m', 'theirs')
    git(other, 'push', '-q', 'origin', 'main')
    git(repo, 'fetch', '-q', 'origin')
    writeFileSync(join(repo, 'scratch.txt'), 'mine, not committed\n')

    await showWorkstream('w-behind', 'history')
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    const checks = byTestId(page, 'preflight-panel')
    await checks.locator('[data-check="main_behind"][data-passed="false"]').getByText('Main needs updating').waitFor()
    await checks.locator('[data-check="main_dirty"][data-passed="false"]').getByText('scratch.txt').waitFor()
    await checks.locator('[data-action="recheck"]').scrollIntoViewIfNeeded()
    await screenshot(page, 'git-preflight-main-dirty-behind')

    await checks.locator('[data-check="main_behind"] [data-fix="pull"]').click()
    await checks.locator('[data-check="main_behind"][data-passed="true"]').waitFor({ timeout: 15_000 })
    assert.equal(git(repo, 'rev-parse', 'main'), onRemote('rev-parse', 'main'))

    await checks.locator('[data-check="main_dirty"] [data-fix="stash"]').click()
    await checks.locator('[data-check="main_dirty"][data-passed="true"]').waitFor()
    assert.match(git(repo, 'stash', 'list'), /Set aside before apply/)
    assert.equal(existsSync(join(repo, 'scratch.txt')), false)
    await checks.locator('[data-action="confirm-apply"]').waitFor()
    await checks.getByTitle('Close').click()
    await checks.waitFor({ state: 'detached' })
  })

  it('after a merge by reference, "Save now" brings the folder up to main instead of committing the merge undone', async () => {
    const page = run.app.page
    const side = join(run.home, 'side')
    git(repo, 'worktree', 'add', '-q', '-b', 'side', side, 'main')
    writeFileSync(join(side, 'side.txt'), 'from the side\n')
    git(side, 'add', '.')
    git(side, 'commit', '-q', '-m', 'side work')
    git(repo, 'worktree', 'remove', side)
    // The merge command moves main and leaves the folder where it was, as the merge controls do.
    const merged = await invoke(page, 'git_merge', { projectPath: repo, branchName: 'side', worktreeSlug: 'side' })
    assert.equal(merged.ok?.success, true, JSON.stringify(merged))
    const tip = git(repo, 'rev-parse', 'main')
    // The folder still holds the old commit: git shows the new one reversed, staged.
    assert.match(git(repo, 'status', '--porcelain'), /^D {2}side\.txt$/m)

    await showWorkstream('w-behind', 'history')
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    const checks = byTestId(page, 'preflight-panel')
    await checks.locator('[data-check="main_dirty"][data-passed="false"]').getByText('side.txt').waitFor()
    await checks.locator('[data-check="main_dirty"] [data-fix="save"]').click()
    await checks.locator('[data-check="main_dirty"][data-passed="true"]').waitFor()
    assert.equal(git(repo, 'rev-parse', 'main'), tip, 'nothing was committed on main')
    assert.equal(readFileSync(join(repo, 'side.txt'), 'utf8'), 'from the side\n')
    assert.equal(git(repo, 'status', '--porcelain'), '')

    // Main moved by someone else: the folder cannot be proven safe to move, so nothing is committed.
    git(repo, 'update-ref', 'refs/heads/main', git(repo, 'commit-tree', '-p', 'main', '-m', 'moved elsewhere', `${tip}^{tree}`))
    writeFileSync(join(repo, 'side.txt'), 'edited here\n')
    git(repo, 'add', 'side.txt')
    const moved = git(repo, 'rev-parse', 'main')
    await checks.getByTitle('Close').click()
    await byTestId(page, 'merge-zone').locator('[data-action="commit-to-main"]').click()
    await checks.locator('[data-check="main_dirty"][data-passed="false"]').waitFor()
    await checks.locator('[data-check="main_dirty"] [data-fix="save"]').click()
    await checks.locator('[data-check="main_dirty"] [data-testid="fix-error"]').getByText(/nothing was committed/).waitFor()
    assert.equal(git(repo, 'rev-parse', 'main'), moved)
    await screenshot(page, 'git-preflight-save-refused')
    await checks.locator('[data-check="main_dirty"] [data-fix="stash"]').click()
    await checks.locator('[data-check="main_dirty"][data-passed="true"]').waitFor()
    await checks.getByTitle('Close').click()
  })

  it('applies one workstream from the change view’s banner and pushes main from the summary', async () => {
    const page = run.app.page
    await page.emulateMedia({ colorScheme: 'light' })
    await showWorkstream('w-ship', 'changes')
    await byTestId(page, 'apply-banner').locator('[data-action="apply-banner"]').click()
    const wizard = byTestId(page, 'apply-wizard')
    const queue = wizard.locator('[data-testid="wizard-queue"]')
    await queue.waitFor()
    assert.deepEqual(await queue.locator('[data-entry]').evaluateAll((els) => els.map((e) => e.dataset.entry)), ['w-ship'])
    await wizard.locator('[data-strategy="merge"]').click()
    await wizard.locator('[data-action="wizard-start"]').click()
    await wizard.locator('[data-testid="preflight-panel"] [data-action="confirm-apply"]').click()
    const summary = byTestId(page, 'wizard-summary')
    await summary.getByText('1 workstream applied to main').waitFor()
    await wizard.locator('[data-action="wizard-push"]').click()
    await wizard.getByText('All changes synced').waitFor()
    assert.equal(await wizard.locator('[data-action="wizard-push"]').innerText(), 'Pushed')
    assert.equal(await wizard.locator('[data-action="wizard-push"]').isDisabled(), true)
    assert.equal(onRemote('rev-parse', 'main'), git(repo, 'rev-parse', 'main'))
    assert.equal(git(repo, 'log', '-1', '--format=%P', 'main').split(' ').length, 2)
    await screenshot(page, 'git-wizard-pushed-light')
    await wizard.locator('[data-action="wizard-finish"]').click()
    await wizard.waitFor({ state: 'detached', timeout: 20_000 })
    assert.equal(readFileSync(join(repo, 'notes.txt'), 'utf8'), 'second notes\n')
    assert.equal(git(repo, 'status', '--porcelain'), '')
  })
})
