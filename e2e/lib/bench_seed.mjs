// What the page benchmarks put in a fresh home before they measure: a git repository with its
// worktrees, an identity whose key is in the vault (so the prompt bar sends), projects and
// workstreams written through the page's own SQL facility, and a handle on the page's stores.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { invoke } from './app.mjs'

export const DB = 'sqlite:velquist.db'

/**
 * A repository `name` under the home with one commit; `git(...)` runs in it. `branches(names)` makes
 * a branch per name with one commit of its own (so none counts as merged), all in one git process.
 */
export function makeRepo(home, name) {
  const repo = join(home, 'work', name)
  mkdirSync(repo, { recursive: true })
  writeFileSync(join(repo, 'README.md'), `# ${name}\n`)
  const git = (args, input) =>
    execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: repo, encoding: 'utf8', input })
  git(['init', '-q', '-b', 'main'])
  git(['add', '.'])
  git(['commit', '-q', '-m', 'first'])
  const branches = (names) => {
    const data = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`
    const stream = names
      .map((b) => `commit refs/heads/${b}\ncommitter T <t@example.com> 1700000000 +0000\n${data(b)}from refs/heads/main\nM 644 inline ${b.replaceAll('/', '-')}.txt\n${data(b)}`)
      .join('')
    git(['fast-import', '--quiet'], stream)
  }
  return { repo, git, branches }
}

export function sqlOf(page) {
  return async (query, values = []) => {
    const answer = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
    if (answer.err) throw new Error(answer.err)
  }
}

/** Identity "i1" with an Anthropic key in the vault. */
export async function seedIdentity(page) {
  const sql = sqlOf(page)
  await sql("INSERT INTO identities (id, name, color, created_at, updated_at) VALUES ('i1', 'Bench', '#3daa6d', 1, 1)")
  await sql(
    "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, created_at, updated_at) VALUES ('c1', 'i1', 'anthropic', 'api_key', 'cred-c1', 'Key', 1, 1)",
  )
  const vault = async (op, args = {}) => {
    const answer = await invoke(page, `plugin:vault|${op}`, { snapshotPath: 'vault.hold', ...args })
    if (answer.err) throw new Error(`vault ${op}: ${answer.err}`)
  }
  await vault('initialize')
  await vault('create_client', { client: 'velquist' }).catch(() => vault('load_client', { client: 'velquist' }))
  await vault('save_store_record', { client: 'velquist', key: 'cred-c1', value: Array.from(new TextEncoder().encode('sk-bench')) })
  await vault('save')
}

export async function seedProject(page, id, name, path) {
  await sqlOf(page)('INSERT INTO projects (id, name, path, default_identity_id, created_at, updated_at) VALUES ($1, $2, $3, $4, 1, 1)', [id, name, path, 'i1'])
}

/**
 * Complete chat workstreams on the repository's folder ("On Main", so no checkpoint loop runs on
 * them), each on branch velquist/<name> with `messages` stored messages, a reply and a tool call
 * in turn: [{ id, name }], in two statements however many there are.
 */
export async function seedChats(page, { projectId, path, chats, messages = 1, updatedAt = 1 }) {
  const sql = sqlOf(page)
  const list = JSON.stringify(chats)
  await sql(
    `INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, identity_id, worktree_path, branch_name, isolation_mode, created_at, updated_at)
     SELECT json_extract(value, '$.id'), $1, json_extract(value, '$.name'), 'Work on ' || json_extract(value, '$.name'), 'complete', 'claude', 'i1', $2,
       'velquist/' || json_extract(value, '$.name'), 'main', 1 + key, $3
     FROM json_each($4)`,
    [projectId, path, updatedAt, list],
  )
  await sql(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
     INSERT INTO workstream_messages (workstream_id, type, content, tool_name, created_at)
     SELECT json_extract(w.value, '$.id'), CASE i % 2 WHEN 0 THEN 'tool' ELSE 'text' END,
       CASE i % 2 WHEN 0 THEN 'src/file' || i || '.ts' ELSE 'Reply ' || i || ' of ' || json_extract(w.value, '$.name') || ': the **cart** is in \`src/cart.ts\`.' END,
       CASE i % 2 WHEN 0 THEN 'Read' END, i
     FROM json_each($2) AS w, n`,
    [messages, list],
  )
}

/** Calls `method` of the page's Pinia store `store` with `args` (plain values) and answers its result. */
export function callStore(page, store, method, ...args) {
  return page.evaluate(
    async ([s, m, a]) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      const result = await pinia._s.get(s)[m](...a)
      return result === undefined ? null : JSON.parse(JSON.stringify(result))
    },
    [store, method, args],
  )
}

/** Answers the workstreams' statuses as the page holds them, by id. */
export function statuses(page, ids) {
  return page.evaluate((list) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
    const records = pinia._s.get('workstreamRecords')
    return Object.fromEntries(list.map((id) => [id, records.find(id)?.status ?? null]))
  }, ids)
}
