// The change-view benchmarks' scene: a repository with `files` changed files in a worktree, one of
// them big.ts, `lines` lines changed on every seventh line (so its changes run through the whole
// file rather than folding away), and the app on that workstream's change view.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { byTestId, invoke } from './app.mjs'
import { openApp } from './browser.mjs'
import { routeFrontEnd } from './editor_scene.mjs'
import { pageSettled } from './page_timing.mjs'

const DB = 'sqlite:velquist.db'
const line = (i) => `export const value${i} = compute(${i}, 'item-${i}') // entry ${i}`

/** The two sides of big.ts. */
export const bigTexts = (lines) => ({
  oldText: Array.from({ length: lines }, (_, i) => line(i)).join('\n') + '\n',
  newText: Array.from({ length: lines }, (_, i) => (i % 7 === 0 ? `${line(i)} + changed(${i})` : line(i))).join('\n') + '\n',
})

/** Writes the repository and its worktree under `home`; answers both paths. */
export function writeChangesRepo(home, files, lines) {
  const repo = join(home, 'work', 'shop')
  mkdirSync(join(repo, 'files'), { recursive: true })
  const git = (cwd, ...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, maxBuffer: 1 << 28 })
  const { oldText, newText } = bigTexts(lines)
  writeFileSync(join(repo, 'big.ts'), oldText)
  for (let i = 1; i < files; i++) writeFileSync(join(repo, 'files', `f${String(i).padStart(4, '0')}.txt`), `file ${i}\n`)
  git(repo, 'init', '-q', '-b', 'main')
  git(repo, 'add', '.')
  git(repo, 'commit', '-q', '-m', 'first')
  const worktree = join(repo, '.velquist', 'worktrees', 'wide')
  git(repo, 'worktree', 'add', '-q', '-b', 'velquist/wide', worktree)
  // Every file changed and left unstaged.
  writeFileSync(join(worktree, 'big.ts'), newText)
  for (let i = 1; i < files; i++) writeFileSync(join(worktree, 'files', `f${String(i).padStart(4, '0')}.txt`), `file ${i} edited\n`)
  return { repo, worktree }
}

/** Opens the app (with the front end in `frontEnd`, when given) on the workstream, its change view not yet shown. */
export async function openChangesScene(browser, server, { repo, worktree }, { frontEnd = null, viewport = { width: 1440, height: 900 } } = {}) {
  const { page } = await openApp(browser, server.url)
  if (frontEnd) await routeFrontEnd(page, frontEnd)
  // A loaded machine may take long to get there: every wait is for a state, with room to spare.
  page.setDefaultTimeout(120_000)
  await page.setViewportSize(viewport)
  await byTestId(page, 'app-layout').waitFor()
  const sql = async (query, values = []) => {
    const answer = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
    if (answer.err) throw new Error(answer.err)
  }
  await sql('INSERT OR IGNORE INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', ['p1', 'shop', repo])
  await sql(
    "INSERT OR IGNORE INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) VALUES ('w1', 'p1', 'wide', 'A wide change', 'complete', 'claude', $1, 'velquist/wide', 1, 1)",
    [worktree],
  )
  await page.reload()
  await byTestId(page, 'app-layout').waitFor()
  // The project's entry in the navigation, as a user gets there (a hash set while the app is still
  // starting can be taken back by its first route).
  await page.locator('[data-project-id="p1"]').click()
  await byTestId(page, 'project-view').waitFor()
  await byTestId(page, 'workstream-tabs').locator('[data-workstream-id="w1"]').click()
  await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').waitFor()
  await pageSettled(page)
  return page
}
