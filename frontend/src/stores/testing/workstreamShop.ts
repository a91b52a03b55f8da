// The project 'shop' in a real SQLite database, the answers a workstream's start needs, and the
// workstream stores loaded fresh against it: the setting of the workstream operations' tests.
import { vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from './storeHarness'

export function workstreamShop() {
  const shop = {} as { shell: SqliteShell }
  sqliteShellPerTest((installed) => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    shop.shell = installed
    installed.query(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)",
    )
    installed.answers.set('generate_workstream_name', { ok: 'brave-otter' })
    installed.answers.set('create_worktree', {
      ok: { path: '/r/shop/.velquist/worktrees/brave-otter-2', branchName: 'velquist/brave-otter-2' },
    })
  })

  /** The stores of a page that shows the project 'shop'. */
  async function activeProjectStores() {
    await freshPinia()
    const [projects, workstreams, records, panels, chat, sessions, spawn, starter, lifecycle] = await Promise.all([
      import('../projects').then((m) => m.useProjectsStore()),
      import('../workstreams/workstreams').then((m) => m.useWorkstreamStore()),
      import('../workstreams/workstreamRecords').then((m) => m.useWorkstreamRecordsStore()),
      import('../workstreams/workstreamPanels').then((m) => m.useWorkstreamPanelsStore()),
      import('../workstreams/workstreamChat').then((m) => m.useWorkstreamChatStore()),
      import('../workstreams/workstreamSessions').then((m) => m.useWorkstreamSessionsStore()),
      import('../workstreams/workstreamSpawn').then((m) => m.useWorkstreamSpawnStore()),
      import('../workstreams/workstreamStarting').then((m) => m.useWorkstreamStartingStore()),
      import('../workstreams/workstreamLifecycle').then((m) => m.useWorkstreamLifecycleStore()),
    ])
    await projects.load()
    projects.setActive('p')
    return { projects, workstreams, records, panels, chat, sessions, spawn, starter, lifecycle }
  }

  const calls = (name: string) => shop.shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)
  const insertWorkstream = (name: string, status: string, worktreePath: string, branchName: string) =>
    shop.shell.query(
      'INSERT INTO workstreams (id, project_id, name, status, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w', 'p', $1, $2, $3, $4, 1, 1)",
      [name, status, worktreePath, branchName],
    )
  const order = (...names: string[]) => shop.shell.invoke.mock.calls.map(([n]) => n).filter((n) => names.includes(n))
  const row = (id: string) => shop.shell.query('SELECT * FROM workstreams WHERE id = $1', [id])[0]

  return { shop, activeProjectStores, calls, insertWorkstream, order, row }
}
