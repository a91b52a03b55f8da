// Views that must follow what happened: the change view's diff after staging, committing, a
// checkpoint and a merge; the branch distance on the first load; a real Vite error as one entry
// naming the broken file; deep and dot-folder files in quick open and search.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appOnHome, byTestId, invoke, openProjectEditor, screenshot } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'
import { SIZES, screens } from '../lib/screens.mjs'

const VITE_OUTPUT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'processes', 'fixtures', 'vite_parse_error.log')
const DEEP = 'packages/vite/src/node/__tests__/fixtures/config/entry/vite.config.ts'

function worktree(repo, slug, from = 'main') {
  const folder = join(repo, '.velquist', 'worktrees', slug)
  git(repo, 'worktree', 'add', '-q', '-b', `velquist/${slug}`, folder, from)
  return folder
}

describe('views that follow the repository', () => {
  const run = appOnHome()
  let repo
  const folders = {}

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), {
        '.gitignore': '.velquist/\n',
        'src/main.tsx': 'console.log("main")\n',
        [DEEP]: 'export default {}\n',
        '.github/workflows/ci.yml': 'name: ci\n',
        'packages/vite/types/importGlob.d.ts': 'export type ImportGlob = string\n',
        'packages/plugin/types/importGlob.d.ts': 'export type ImportGlob = number\n',
      })
      // The dev server replays what Vite printed for a syntax error (its address left out, so no
      // page is opened).
      const replay = readFileSync(VITE_OUTPUT, 'utf8').split('\n').filter((l) => !l.includes('Local:')).join('\n')
      writeFileSync(join(repo, 'vite-output.log'), replay)
      writeFileSync(join(repo, 'serve.sh'), 'cat vite-output.log\nexec sleep 600\n')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'dev server')
      folders.stale = worktree(repo, 'stale')
      folders.behind = worktree(repo, 'behind')
      writeFileSync(join(folders.behind, 'b.txt'), 'b\n')
      git(folders.behind, 'add', '.')
      git(folders.behind, 'commit', '-q', '-m', 'checkpoint: b')
      // Main moves on after both forks.
      writeFileSync(join(repo, 'NEWS.md'), 'news\n')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'main: news')
      git(folders.stale, 'merge', '-q', 'main')
    })
    const page = run.app.page
    await addProject(page, repo)
    for (const [id, slug] of [
      ['w-stale', 'stale'],
      ['w-behind', 'behind'],
    ])
      await sql(
        page,
        'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
          "VALUES ($1, 'p1', $2, $2, 'complete', 'claude', $3, $4, 1, 1)",
        [id, slug, folders[slug], `velquist/${slug}`],
      )
  })
  after(() => run.finish())

  async function showWorkstream(id, mode) {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').locator(`[data-workstream-id="${id}"]`).click()
    await byTestId(page, 'mode-bar').locator(`[data-mode="${mode}"]`).click()
  }

  it('shows how far a branch is behind on the first load, as History does', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.reload()
    const card = byTestId(page, 'workstream-card').filter({ hasText: 'behind' }).first()
    // Well inside the first minute: the panel asks once the workstreams are loaded.
    const chip = card.getByText('1 behind', { exact: true })
    await chip.waitFor({ timeout: 20_000 })
    assert.equal(await chip.getAttribute('title'), '1 commit behind main')
    await showWorkstream('w-behind', 'history')
    await page.getByText('main is 1 commit ahead').waitFor()
    assert.equal(await chip.getAttribute('title'), '1 commit behind main')
    await screens(page, 'history-behind')
  })

  it('keeps the diff pane on the file as it is staged, committed, checkpointed and merged away', async () => {
    const page = run.app.page
    writeFileSync(join(folders.stale, 'notes.txt'), 'first notes\n')
    await showWorkstream('w-stale', 'changes')
    const panel = byTestId(page, 'changes-panel')
    const pane = byTestId(page, 'diff-pane')
    const modeIs = (mode) =>
      page.waitForFunction((m) => document.querySelector('[data-testid="diff-pane"] [data-field="diff-mode"]')?.textContent?.trim() === m, mode)
    const file = (section, path) => panel.locator(`[data-section="${section}"][data-file="${path}"]`)
    await file('unstaged', 'notes.txt').click()
    await pane.getByText('notes.txt', { exact: true }).waitFor()
    await modeIs('unstaged')

    await panel.locator('[data-action="stage-all"]').click()
    await file('staged', 'notes.txt').waitFor()
    await modeIs('staged')
    await screens(page, 'changes-followed-staged')

    await byTestId(page, 'commit-message').fill('Add notes')
    await panel.locator('[data-action="commit"]').click()
    await file('against-base', 'notes.txt').waitFor({ state: 'attached' })
    await modeIs('against_base')

    // A checkpoint commits a file the user is looking at.
    writeFileSync(join(folders.stale, 'draft.txt'), 'draft\n')
    await file('unstaged', 'draft.txt').click()
    await modeIs('unstaged')
    git(folders.stale, 'add', '-A')
    git(folders.stale, 'commit', '-q', '-m', 'checkpoint: draft')
    await modeIs('against_base')
    assert.equal(await pane.locator('[title="draft.txt"]').count(), 1)

    // Merged into main: nothing differs any more, and the old diff goes with it.
    git(repo, 'merge', '-q', 'velquist/stale')
    await byTestId(page, 'no-changes').waitFor({ timeout: 10_000 })
    await pane.getByText('Select a file to view its diff').waitFor()
    await screens(page, 'changes-followed-merged')
  })

  it("lists a real Vite syntax error as one entry naming the broken file, with its trace folded", async () => {
    const page = run.app.page
    assert.equal((await invoke(page, 'set_error_monitoring', { enabled: true })).err, undefined)
    await sql(page, "UPDATE projects SET dev_command = 'sh serve.sh' WHERE id = 'p1'")
    await page.reload()
    const row = page.locator('[data-project-id="p1"]')
    await row.hover()
    await row.locator('[data-action="dev-server"]').click()
    const errors = row.locator('[data-action="dev-server-errors"]')
    await errors.waitFor({ timeout: 30_000 })
    const list = byTestId(page, 'dev-server-error-list')
    // Pre-transform error, then the internal server error twice (folded): two rows, not 17.
    await errors.click()
    await list.locator('[data-field="count"]').getByText('x2').waitFor({ timeout: 10_000 })
    const rows = list.locator('li')
    assert.equal(await rows.count(), 2)
    for (const location of await list.locator('[data-field="location"]').allTextContents()) assert.equal(location, 'src/main.tsx:9:4')
    assert.match(await rows.nth(0).locator('[data-field="message"]').innerText(), /Pre-transform error: Transform failed with 1 error: \[PARSE_ERROR\] Unexpected token/)
    assert.doesNotMatch(await list.innerText(), /transformWithOxc/)
    await rows.nth(1).locator('[data-action="toggle-trace"]').click()
    assert.match(await rows.nth(1).locator('[data-field="detail"]').innerText(), /at transformWithOxc/)
    // A new window size closes the floating list, so it is opened again for each shot.
    for (const size of SIZES) {
      await page.setViewportSize(size)
      for (const scheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme: scheme })
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
        if ((await list.count()) === 0) await errors.click()
        await list.waitFor()
        await screenshot(page, `dev-server-vite-error-${size.width}-${scheme}`)
      }
    }
    await page.setViewportSize(SIZES[0])
    await page.emulateMedia({ colorScheme: null })
    if ((await list.count()) > 0) await page.keyboard.press('Escape')
    await row.hover()
    await row.locator('[data-action="dev-server"]').click()
    await errors.waitFor({ state: 'detached', timeout: 30_000 })
  })

  it('reaches deep and dot-folder files from quick open and shows paths in search results', async () => {
    const page = run.app.page
    await openProjectEditor(page)
    await page.keyboard.press('Control+p')
    const box = byTestId(page, 'editor-search-box')
    const search = byTestId(page, 'editor-search')
    await box.fill('vite.config')
    await search.locator(`[data-result="${DEEP}"]`).waitFor()
    await box.fill('ci.yml')
    await search.locator('[data-result=".github/workflows/ci.yml"]').waitFor()
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelector('[data-testid="code-editor"]')?.dataset.file === '.github/workflows/ci.yml')

    await page.keyboard.press('Control+Shift+F')
    await box.fill('ImportGlob')
    await search.locator('[data-result="packages/vite/types/importGlob.d.ts"]').waitFor()
    const folders = await search.locator('[data-field="folder"]').allTextContents()
    assert.deepEqual(folders.sort(), ['packages/plugin/types', 'packages/vite/types'])
    await box.fill('export default')
    await search.locator(`[data-result="${DEEP}"]`).waitFor()
    await screens(page, 'editor-search-paths')
  })
})
