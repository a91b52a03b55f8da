// The editor benchmarks' scene: a repository with a large TypeScript file changed at its top (so the
// change marks cover the whole file), a 500-line file, and the project open in the app's editor.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { byTestId, invoke } from './app.mjs'
import { openApp } from './browser.mjs'

const DB = 'sqlite:velquist.db'

/** The fixture: every line has a highlighted token (a keyword or a comment). */
export const editorSource = (n) =>
  Array.from({ length: n }, (_, i) =>
    i % 10 === 0 ? `// section ${i}` : `export const value${i} = compute(${i}, "label ${i}") // keep ${i % 7}`,
  ).join('\n') + '\n'

/** big.ts is the `lines`-line file with "// edited" on top, as the page reads it. */
export function writeEditorRepo(home, lines) {
  const repo = join(home, 'work', 'big')
  mkdirSync(repo, { recursive: true })
  writeFileSync(join(repo, 'big.ts'), editorSource(lines))
  writeFileSync(join(repo, 'small.ts'), editorSource(500))
  writeFileSync(join(repo, 'warm.ts'), editorSource(10))
  writeFileSync(join(repo, 'big.txt'), editorSource(lines))
  const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: repo })
  git('init', '-q', '-b', 'main')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
  writeFileSync(join(repo, 'big.ts'), `// edited\n${editorSource(lines)}`)
  return repo
}

/** Opens the app on `server` (with the front end in `frontEnd`, when given), adds `repo` as project p1 (once: pages may share a server) and opens its editor. */
export async function openEditorScene(browser, server, repo, { frontEnd = null } = {}) {
  const { page } = await openApp(browser, server.url)
  if (frontEnd) await routeFrontEnd(page, frontEnd)
  // A loaded machine may take long to get there: every wait is for a state, with room to spare.
  page.setDefaultTimeout(120_000)
  await byTestId(page, 'app-layout').waitFor()
  const added = await invoke(page, 'plugin:sql|execute', {
    db: DB,
    query: 'INSERT OR IGNORE INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
    values: ['p1', 'big', repo],
  })
  if (added.err) throw new Error(added.err)
  await page.reload()
  await byTestId(page, 'app-layout').waitFor()
  // The project's entry in the navigation, as a user gets there (a hash set while the app is still
  // starting can be taken back by its first route), then the editor from the "New" menu.
  await page.locator('[data-project-id="p1"]').click()
  await byTestId(page, 'project-view').waitFor()
  await page.locator('[data-action="new-more"]').click()
  await byTestId(page, 'new-menu').locator('[data-mode="editor"]').click()
  await byTestId(page, 'editor-panel').waitFor()
  await byTestId(page, 'file-tree').locator('[data-path="warm.ts"]').waitFor()
  return page
}

/** Clicks `name` in the file tree and answers the milliseconds until `firstLine` is drawn. */
export async function openInEditor(page, name, firstLine) {
  const started = Date.now()
  await byTestId(page, 'file-tree').locator(`[data-path="${name}"]`).click()
  await byTestId(page, 'code-editor').locator('.cm-line').getByText(firstLine, { exact: true }).waitFor({ timeout: 60_000 })
  return Date.now() - started
}

/**
 * Has `page` load the front end built into `dist` (vite's output of a trial change) in place of the
 * one the binary embeds, from its next load on. The page itself still comes from the server (a
 * document the browser did not fetch may not reach the server's socket), but its entry script and
 * style sheet are answered with the trial's, and every other asset from the trial's folder.
 */
export async function routeFrontEnd(page, dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8')
  const entry = /data-entry="([^"]+)"/.exec(html)?.[1]
  const sheet = /href="(\/assets\/[^"]+\.css)"/.exec(html)?.[1]
  if (!entry || !sheet) throw new Error(`${dist}/index.html names no entry or style sheet`)
  await page.route(
    (url) => url.pathname.startsWith('/assets/'),
    (route) => {
      const path = new URL(route.request().url()).pathname
      if (existsSync(join(dist, path))) return route.fulfill({ path: join(dist, path) })
      // The trial's chunks import its entry by its own name: the page's entry only points there, so
      // that the entry runs once.
      if (/^\/assets\/index-[\w-]+\.js$/.test(path)) return route.fulfill({ contentType: 'text/javascript', body: `import '${entry}'` })
      if (path.endsWith('.css')) return route.fulfill({ path: join(dist, sheet) })
      return route.continue()
    },
  )
}
