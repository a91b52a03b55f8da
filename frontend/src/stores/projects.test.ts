import { describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { buildProjectUpdate } from './projects'
import { freshStores } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => (shell = installed))

const DETECTED = { command: 'npm run dev', port: 5173, detectedFrom: 'package.json:dev' }
const commandsSent = () =>
  shell.invoke.mock.calls.map(([name]) => name).filter((name) => !name.startsWith('plugin:sql|load'))
function insertProject(id: string, name: string, columns: Record<string, unknown> = {}) {
  const all = { id, name, path: `/r/${id}`, created_at: 1, updated_at: 1, ...columns }
  const names = Object.keys(all)
  shell.query(`INSERT INTO projects (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`, [
    ...Object.values(all),
  ])
}

describe('addProject', () => {
  it.each([
    ['a folder that is not a repository is initialised before the row is written', false, true],
    ['a repository is left untouched', true, false],
  ])('%s', async (_, isGitRepo, initialised) => {
    shell.answers.set('check_git_repo', { ok: { isGitRepo, hasCommits: false } })
    shell.answers.set('detect_dev_server', { ok: DETECTED })
    const { projects } = await freshStores()

    const id = await projects.addProject('/home/me/shop', 'shop')

    const order = commandsSent().filter((name) => name !== 'plugin:sql|select')
    expect(order).toEqual([
      'check_git_repo',
      ...(initialised ? ['init_git_repo'] : []),
      'plugin:sql|execute', // the insert
      'detect_dev_server',
      'plugin:sql|execute', // the detection
    ])
    expect(projects.activeProjectId).toBe(id)
    expect(projects.projects).toEqual([
      expect.objectContaining({ id, name: 'shop', path: '/home/me/shop', devCommand: 'npm run dev', devPort: 5173 }),
    ])
  })

  it('finishes the add when dev-server detection fails after the insert, and detectMissing fills it in later', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    shell.answers.set('check_git_repo', { ok: { isGitRepo: true, hasCommits: true } })
    shell.answers.set('detect_dev_server', { err: 'Failed to read package.json: permission denied' })
    const { projects } = await freshStores()

    const id = await projects.addProject('/home/me/shop', 'shop')
    expect(projects.projects.map((p) => [p.id, p.devCommand])).toEqual([[id, undefined]])
    expect(String(warn.mock.calls[0])).toContain('permission denied')

    shell.answers.set('detect_dev_server', { ok: DETECTED })
    await projects.detectMissing()
    expect(projects.projects[0]?.devCommand).toBe('npm run dev')
  })

  it('adding the same folder twice rejects with the uniqueness error and adds nothing', async () => {
    shell.answers.set('check_git_repo', { ok: { isGitRepo: true } })
    const { projects } = await freshStores()
    await projects.addProject('/home/me/shop', 'shop')
    await expect(projects.addProject('/home/me/shop', 'again')).rejects.toMatch(
      /UNIQUE constraint failed: projects\.path/,
    )
    expect(shell.query('SELECT name FROM projects')).toEqual([{ name: 'shop' }])
  })

  it('rejects with the repository step error before any row is written', async () => {
    shell.answers.set('check_git_repo', { ok: { isGitRepo: false } })
    shell.answers.set('init_git_repo', { err: 'git init failed: permission denied' })
    const { projects } = await freshStores()
    await expect(projects.addProject('/ro', 'ro')).rejects.toBe('git init failed: permission denied')
    expect(shell.query('SELECT * FROM projects')).toEqual([])
  })
})

describe('reading and writing project rows', () => {
  it('lists by name and maps NULL or empty columns to their defaults', async () => {
    insertProject('b', 'beta', { credential_map: '{"codex":"cred-1"}' })
    insertProject('a', 'alpha', { default_agent_cli: null, credential_map: '', model_map: null })
    const { projects } = await freshStores()
    await projects.load()
    expect(projects.projects.map((p) => p.name)).toEqual(['alpha', 'beta'])
    expect(projects.projects[0]).toEqual({
      id: 'a',
      name: 'alpha',
      path: '/r/a',
      defaultIdentityId: undefined,
      defaultAgentCli: 'claude',
      credentialMap: {},
      modelMap: {},
      devCommand: undefined,
      devPort: undefined,
      devDetectedFrom: undefined,
      effortLevel: undefined,
    })
    expect(projects.getCredentialIdForCli('b', 'codex')).toBe('cred-1')
    expect(projects.getCredentialIdForCli('b', 'claude')).toBeUndefined()
    expect(projects.getCredentialIdForCli('gone', 'codex')).toBeUndefined()
  })

  it.each([
    [{ devPort: 3000 }, 'UPDATE projects SET dev_port = $1, updated_at = $2 WHERE id = $3', [3000, 99, 'p']],
    [
      { name: 'n', modelMap: { claude: 'opus' }, effortLevel: null, devCommand: undefined },
      'UPDATE projects SET name = $1, model_map = $2, effort_level = $3, updated_at = $4 WHERE id = $5',
      ['n', '{"claude":"opus"}', null, 99, 'p'],
    ],
    [{}, 'UPDATE projects SET updated_at = $1 WHERE id = $2', [99, 'p']],
  ])('updateProject(%j) numbers its SET list in the fixed order', (fields, query, values) => {
    expect(buildProjectUpdate('p', fields, 99)).toEqual({ query, values })
  })

  it('updateProject writes the row, JSON as text and null as NULL', async () => {
    insertProject('p', 'shop', { effort_level: 'high' })
    const { projects } = await freshStores()
    await projects.updateProject('p', { credentialMap: { claude: 'c1' }, effortLevel: null, defaultAgentCli: 'codex' })
    expect(shell.query('SELECT credential_map, effort_level, default_agent_cli FROM projects')).toEqual([
      { credential_map: '{"claude":"c1"}', effort_level: null, default_agent_cli: 'codex' },
    ])
    expect(projects.projects[0]).toMatchObject({ credentialMap: { claude: 'c1' }, defaultAgentCli: 'codex' })
  })

  it('removeProject clears the active project and the database cascades its memberships away', async () => {
    insertProject('p', 'shop')
    shell.query("INSERT INTO project_groups (id, name, created_at, updated_at) VALUES ('g', 'G', 1, 1)")
    shell.query("INSERT INTO project_group_members (group_id, project_id) VALUES ('g', 'p')")
    const { projects } = await freshStores()
    await projects.load()
    projects.setActive('p')
    await projects.removeProject('p')
    expect(projects.activeProjectId).toBeNull()
    expect(projects.projects).toEqual([])
    expect(shell.query('SELECT * FROM project_group_members')).toEqual([])
  })

  it('detectMissing asks only for projects without a command, one at a time, and re-reads once', async () => {
    insertProject('a', 'alpha', { dev_command: 'make run' })
    insertProject('b', 'beta')
    insertProject('c', 'gamma')
    shell.answers.set('detect_dev_server', { ok: null })
    const { projects } = await freshStores()
    await projects.load()
    shell.answers.set('detect_dev_server', { ok: DETECTED })
    shell.statements.length = 0
    await projects.detectMissing()
    const asked = shell.invoke.mock.calls.filter(([n]) => n === 'detect_dev_server').map(([, a]) => a)
    expect(asked).toEqual([{ path: '/r/b' }, { path: '/r/c' }])
    expect(shell.statements.map((s) => s.query.split(' ')[0])).toEqual(['UPDATE', 'UPDATE', 'SELECT'])
    expect(projects.projects.map((p) => p.devCommand)).toEqual(['make run', 'npm run dev', 'npm run dev'])
    expect(projects.loading).toBe(false)
  })
})
