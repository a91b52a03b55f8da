// Repositories and projects the browser tests start from.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { byTestId, invoke } from './app.mjs'

export const DB = 'sqlite:velquist.db'

/** Runs git in `cwd` as a fixed author, away from the machine's own settings; answers its output, trimmed. */
export const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, HOME: cwd, GIT_CONFIG_NOSYSTEM: '1' },
  }).trim()

/**
 * A repository at `dir` on branch main holding `files` (paths relative to it) in one commit,
 * "first". The app commits as whoever the repository says, so it names its author too.
 */
export function makeRepo(dir, files) {
  mkdirSync(dir, { recursive: true })
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true })
    writeFileSync(join(dir, name), text)
  }
  git(dir, 'init', '-q', '-b', 'main')
  git(dir, 'config', 'user.name', 'T')
  git(dir, 'config', 'user.email', 't@example.com')
  git(dir, 'add', '.')
  git(dir, 'commit', '-q', '-m', 'first')
  return dir
}

/** Runs a statement on the app's database through the page; a failure fails the test. */
export async function sql(page, query, values = []) {
  const answer = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
  assert.equal(answer.err, undefined, answer.err)
}

const SIGN_INS = { anthropic: 'Claude Code', openai: 'Codex', cursor: 'Cursor' }

/**
 * Adds the identity "acme" signed in with the CLIs' own logins for `providers`, as the settings
 * screen makes it: the prompt bar's credential check then lets a prompt be sent.
 */
export async function addSignedInIdentity(page, providers = ['anthropic']) {
  await sql(page, "INSERT INTO identities (id, name, color, created_at, updated_at) VALUES ('i1', 'acme', '#22c55e', 1, 1)")
  for (const [index, provider] of providers.entries()) {
    await sql(
      page,
      "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, updated_at) VALUES ($1, 'i1', $2, 'detected', $3, 1, 1)",
      [`c${index + 1}`, provider, SIGN_INS[provider]],
    )
  }
}

/** Adds the project "shop" (id p1, or as given) at `path`. */
export async function addProject(page, path, { id = 'p1', name = 'shop' } = {}) {
  await sql(page, 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', [id, name, path])
}

/** Adds the project and shows its view. */
export async function openNewProject(page, path, options = {}) {
  await addProject(page, path, options)
  await page.goto(new URL(`#/projects/${options.id ?? 'p1'}`, page.url()).href)
  await page.reload()
  await byTestId(page, 'project-view').waitFor()
}
