// The project view's tools in Chromium on a real repository: the resources panel lists what
// workstreams left behind and its "Clean All Safe" keeps every commit that is not on main; the
// project settings survive a restart; a workstream's dev server starts from the activity panel, its
// address and its error line show, and stopping it ends the process. Screenshots in both themes.
import assert from 'node:assert/strict'
import { existsSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'
import { DB, addProject, git, makeRepo, sql } from '../lib/repo.mjs'

const select = async (page, query, values = []) => {
  const answer = await invoke(page, 'plugin:sql|select', { db: DB, query, values })
  assert.equal(answer.err, undefined, answer.err)
  return answer.ok
}

// A server that announces its address, serves one page, and a moment later reports a failure.
const SERVER = `import http.server, os, sys, threading, time
port = int(os.environ["PORT"])
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<h1>shop dev server</h1>")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", port), Page)
print(f"  Local: http://localhost:{port}/", flush=True)
def fail_later():
    time.sleep(1.5)
    print('Error: Cannot find module "./payments"', file=sys.stderr, flush=True)
threading.Thread(target=fail_later, daemon=True).start()
server.serve_forever()
`

/** A worktree on its own branch; `commit` adds one commit there that main does not have. */
function worktree(repo, slug, { commit = false, files = {} } = {}) {
  const folder = join(repo, '.velquist', 'worktrees', slug)
  git(repo, 'worktree', 'add', '-q', '-b', `velquist/${slug}`, folder, 'main')
  for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text)
  if (commit || Object.keys(files).length) {
    if (!Object.keys(files).length) writeFileSync(join(folder, `${slug}.txt`), `${slug}\n`)
    git(folder, 'add', '.')
    git(folder, 'commit', '-q', '-m', `work of ${slug}`)
  }
  return folder
}

const branches = (repo) => git(repo, 'branch', '--list', 'velquist/*', '--format=%(refname:short)').split('\n').filter(Boolean).sort()

async function bothThemes(page, name) {
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme)
    await screenshot(page, `${name}-${scheme}`)
  }
  await page.emulateMedia({ colorScheme: 'dark' })
}

describe('the project tools', () => {
  const fakes = makeFakeClis({ scenario: { runs: [] } })
  const run = appOnHome({ env: fakes.env })
  let repo
  const folders = {}

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { '.gitignore': '.velquist/\n', 'README.md': '# shop\n', 'server.py': SERVER })
      folders.site = worktree(repo, 'site', { files: { Procfile: 'web: python3 server.py\n', 'server.py': SERVER } })
      // Left behind by workstreams whose rows are gone.
      folders.leftClean = worktree(repo, 'left-clean')
      folders.leftWork = worktree(repo, 'left-work', { commit: true })
      git(repo, 'branch', 'velquist/stray-merged', 'main')
      git(repo, 'branch', 'velquist/stray-work', 'velquist/left-work')
    })
    const page = run.app.page
    await addProject(page, repo)
    await sql(
      page,
      'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w-site', 'p1', 'site', 'Build the storefront', 'paused', 'claude', $1, 'velquist/site', 1, 1)",
      [folders.site],
    )
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  it('lists orphan worktrees and branches, and "Clean All Safe" keeps every branch with commits main lacks', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    // The visit scans: the header's badge counts two worktrees and four branches.
    await byTestId(page, 'resources-badge').getByText('6').waitFor()
    await page.locator('[data-action="resources"]').click()
    const panel = byTestId(page, 'resources-panel')
    const worktrees = panel.locator('[data-section="orphan-worktrees"]')
    const orphanBranches = panel.locator('[data-section="orphan-branches"]')
    await worktrees.locator('[data-worktree="left-clean"]').waitFor()
    await worktrees.locator('[data-worktree="left-work"]').waitFor()
    assert.equal(await worktrees.locator('[data-worktree="site"]').count(), 0, 'a workstream’s own worktree is no orphan')
    assert.equal(await orphanBranches.locator('[data-branch="velquist/left-work"] [data-field="ahead"]').innerText(), '1 ahead')
    assert.equal(await orphanBranches.locator('[data-branch="velquist/stray-merged"] [data-field="ahead"]').innerText(), 'merged')
    await panel.locator('[data-section="inactive"]').getByText('Build the storefront').waitFor()
    await bothThemes(page, 'resources-panel')
    const size = page.viewportSize()
    await page.setViewportSize({ width: 860, height: 640 })
    await screenshot(page, 'resources-panel-narrow-dark')
    await page.setViewportSize(size)

    await panel.locator('[data-action="clean-all-safe"]').click()
    await worktrees.waitFor({ state: 'detached' })
    await orphanBranches.locator('[data-branch="velquist/stray-merged"]').waitFor({ state: 'detached' })
    assert.deepEqual(branches(repo), ['velquist/left-work', 'velquist/site', 'velquist/stray-work'])
    assert.equal(existsSync(folders.leftClean), false)
    assert.equal(existsSync(folders.leftWork), false, 'a clean folder goes; its commits stay on the branch')
    assert.equal(existsSync(folders.site), true)
    assert.deepEqual(await orphanBranches.locator('[data-branch]').evaluateAll((rows) => rows.map((r) => r.dataset.branch)), [
      'velquist/left-work',
      'velquist/stray-work',
    ])

    // A branch with work asks before it goes; the question lapses by itself.
    const row = orphanBranches.locator('[data-branch="velquist/stray-work"]')
    await row.locator('[data-action="delete"]').click()
    await row.locator('[data-action="confirm"]').waitFor()
    await screenshot(page, 'resources-confirm-dark')
    await row.locator('[data-action="cancel"]').click()
    await row.locator('[data-action="delete"]').waitFor()
    assert.ok(branches(repo).includes('velquist/stray-work'))
  })

  it('keeps the project settings across a restart', async () => {
    let page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="project-settings"]').click()
    const form = byTestId(page, 'project-settings-panel')
    await form.locator('[data-effort="high"]').click()
    await form.locator('[data-cli="codex"]').click()
    assert.equal(await form.locator('[data-effort="high"]').count(), 0, 'effort is for claude only')
    await form.locator('[data-field="model"]').selectOption({ index: 1 })
    const model = await form.locator('[data-field="model"]').inputValue()
    await form.locator('[data-field="dev-command"]').fill('python3 server.py')
    await form.locator('[data-field="dev-port"]').fill('4100')
    await bothThemes(page, 'project-settings')
    await form.locator('[data-action="save"]').click()
    await form.waitFor({ state: 'detached' })

    await run.restart()
    page = run.app.page
    const [row] = await select(page, 'SELECT * FROM projects WHERE id = $1', ['p1'])
    assert.deepEqual(
      [row.default_agent_cli, row.effort_level, row.dev_command, row.dev_port, JSON.parse(row.model_map)],
      ['codex', 'high', 'python3 server.py', 4100, { codex: model }],
    )
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="project-settings"]').click()
    const again = byTestId(page, 'project-settings-panel')
    await again.locator('[data-cli="codex"][aria-checked="true"]').waitFor()
    assert.equal(await again.locator('[data-field="model"]').inputValue(), model)
    assert.equal(await again.locator('[data-field="dev-command"]').inputValue(), 'python3 server.py')
    assert.equal(await again.locator('[data-field="dev-port"]').inputValue(), '4100')
    await again.locator('[data-cli="claude"]').click()
    await again.locator('[data-effort="high"][aria-checked="true"]').waitFor()
    // "Close" drops the edit.
    await again.locator('[data-action="close"]').click()
    const [kept] = await select(page, 'SELECT default_agent_cli FROM projects WHERE id = $1', ['p1'])
    assert.equal(kept.default_agent_cli, 'codex')
  })

  it('starts a workstream’s dev server from the activity panel, shows its address and its error, and stops it', async () => {
    const page = run.app.page
    await page.goto(new URL('#/settings', page.url()).href)
    const monitor = page.getByRole('switch', { name: 'Monitor dev server errors' })
    await monitor.click()
    await page.locator('[role="switch"][aria-label="Monitor dev server errors"][aria-checked="true"]').waitFor()
    await page.goto(new URL('#/projects/p1', page.url()).href)

    const card = byTestId(page, 'activity-panel').locator('[data-testid="workstream-card"]', { hasText: 'Build the storefront' })
    const preview = card.locator('button[title="Preview in browser"]')
    await preview.waitFor()
    // Served to a browser, the preview opens as a tab of that browser.
    const tab = page.context().waitForEvent('page')
    await preview.click()
    const port = Number((await card.locator('[data-action="open-port"]').innerText()).replace(':', ''))
    assert.ok(port > 0)
    const opened = await tab
    await opened.waitForLoadState()
    assert.equal(new URL(opened.url()).port, String(port))
    assert.match(await opened.locator('h1').innerText(), /shop dev server/)
    await opened.close()
    assert.equal((await fetch(`http://127.0.0.1:${port}/`)).status, 200)

    const errors = card.locator('[data-testid="dev-server-errors"]')
    await errors.locator('[data-field="unread"]').getByText('1').waitFor({ timeout: 20_000 })
    await errors.locator('[data-action="dev-server-errors"]').click()
    const list = byTestId(page, 'dev-server-error-list')
    await list.getByText('Cannot find module "./payments"').waitFor()
    await list.getByText('1 error', { exact: true }).waitFor()
    await bothThemes(page, 'dev-server-errors')

    // The resources panel lists the running server with its port.
    await page.locator('[data-action="resources"]').click()
    await byTestId(page, 'resources-panel').locator('[data-process-type="dev-server"] [data-field="port"]').getByText(`:${port}`).waitFor()

    await card.locator('button[title="Stop preview"]').click()
    await card.locator('button[title="Preview in browser"]').waitFor()
    await assert.rejects(fetch(`http://127.0.0.1:${port}/`), 'the server process is gone')
  })

  it('counts a live shell’s worktree as in use: not listed while the shell runs, listed once it is closed', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="new-more"]').click()
    await byTestId(page, 'new-menu').getByRole('button', { name: 'Worktree' }).click()
    await byTestId(page, 'new-menu').locator('[data-mode="terminal"]').click()
    await byTestId(page, 'project-terminal').locator('.xterm').waitFor({ timeout: 30_000 })
    const slug = branches(repo).find((b) => b.startsWith('velquist/shell-'))?.slice('velquist/'.length)
    assert.ok(slug, 'the shell got a worktree of its own')

    await page.locator('[data-action="resources"]').click()
    const panel = byTestId(page, 'resources-panel')
    await panel.locator('[data-action="rescan"]').click()
    await panel.locator('[data-action="rescan"]:not([disabled])').waitFor()
    await panel.locator('[data-process-type="shell"]').waitFor()
    assert.equal(await panel.locator(`[data-worktree="${slug}"]`).count(), 0)
    assert.equal(await panel.locator(`[data-branch="velquist/${slug}"]`).count(), 0)

    await panel.locator('[data-process-type="shell"] [data-action="stop"]').click()
    await panel.locator('[data-action="rescan"]').click()
    await panel.locator(`[data-worktree="${slug}"]`).waitFor()
  })

  it('starts and stops the project’s own server from its row in the project list', async () => {
    const page = run.app.page
    const row = page.locator('[data-project-id="p1"]')
    // The start button shows without a hover, for keyboard and touch users too.
    await page.mouse.move(0, 0)
    assert.ok(await row.locator('[data-action="dev-server"]').isVisible())
    const tab = page.context().waitForEvent('page')
    await row.locator('[data-action="dev-server"][title="Start dev server"]').click()
    const portLink = row.locator('[data-action="open-dev-server"]')
    const port = Number((await portLink.innerText()).replace(':', ''))
    const opened = await tab
    await opened.waitForLoadState()
    assert.equal(new URL(opened.url()).port, String(port))
    await opened.close()
    await screenshot(page, 'project-row-server-dark')
    await row.locator('[data-action="dev-server"][title="Stop dev server"]').click()
    await portLink.waitFor({ state: 'detached' })
    await assert.rejects(fetch(`http://127.0.0.1:${port}/`))
    assert.deepEqual(run.app.problems, [])
  })
})
