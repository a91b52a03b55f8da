import { describe, expect, it, vi } from 'vitest'
import type { OrphanBranch, OrphanWorktree, ResourceScan } from '../shell/answers'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import {
  branchGoesWithWorktree,
  branchIsMerged,
  formatAge,
  formatSize,
  shortPath,
  worktreeIsSafe,
} from './resourceRules'
import { freshPinia } from './testing/storeHarness'

const ROOT = '/r/shop/.velquist/worktrees'
const worktree = (dirName: string, isDirty = false, path = `${ROOT}/${dirName}`): OrphanWorktree => ({
  dirName,
  path,
  sizeBytes: 2048,
  isDirty,
  lastModified: 0,
})
const branch = (slug: string, aheadCount: number | null): OrphanBranch => ({
  name: `velquist/${slug}`,
  aheadCount,
  lastCommitMsg: `work on ${slug}`,
  lastCommitDate: '',
})

describe('what a bulk clean may remove', () => {
  const merged = new Set(['velquist/squashed'])
  const shells = [`${ROOT}/shell-1`]

  it.each([
    ['a clean worktree', worktree('tidy'), true],
    ['a dirty worktree', worktree('messy', true), false],
    ['a live shell’s worktree', worktree('shell-1'), false],
    [
      'a live shell’s worktree spelled with a trailing and a doubled slash',
      worktree('shell-1', false, `/r/shop/.velquist//worktrees/shell-1/`),
      false,
    ],
  ])('%s: removable %s', (_, w, safe) => {
    expect(worktreeIsSafe(w, shells)).toBe(safe)
  })

  it.each([
    ['nothing ahead', branch('done', 0), true],
    ['an unknown ahead count', branch('unknown', null), false],
    ['commits ahead', branch('ahead', 2), false],
    ['commits ahead whose content main holds', branch('squashed', 3), true],
  ])('a branch with %s: deletable %s', (_, b, safe) => {
    expect(branchIsMerged(b, merged)).toBe(safe)
  })

  it.each([
    ['its merged branch goes with a clean worktree', worktree('done'), [branch('done', 0)], true],
    [
      'a dirty worktree keeps its branch (its changes are saved there)',
      worktree('done', true),
      [branch('done', 0)],
      false,
    ],
    ['a branch with unmerged commits stays', worktree('ahead'), [branch('ahead', 2)], false],
    ['an unknown count keeps the branch', worktree('unknown'), [branch('unknown', null)], false],
    ['a branch that is not an orphan of the scan stays', worktree('owned'), [], false],
  ])('removing a worktree: %s', (_, w, branches, goes) => {
    expect(branchGoesWithWorktree(w, branches, merged)).toBe(goes)
  })
})

describe('the resources store', () => {
  let shell: SqliteShell
  sqliteShellPerTest((installed) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    shell = installed
    shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
    shell.query(
      'INSERT INTO workstreams (id, project_id, name, status, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ('w', 'p', 'owned', 'paused', $1, 'velquist/owned', 1, 1)",
      [`${ROOT}/owned`],
    )
  })

  const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

  // The scan answers what is still there: removals and deletions that succeeded are gone from it.
  async function storesWith(scan: ResourceScan, contentMerged: string[] = []) {
    const answerOf = shell.invoke.getMockImplementation()!
    const removed = new Set<string>()
    shell.invoke.mockImplementation(async (name, args) => {
      const a = args as { slug?: string; branchName?: string }
      if (name === 'scan_project_resources')
        return {
          ...scan,
          orphanWorktrees: scan.orphanWorktrees.filter((w) => !removed.has(`wt-${w.dirName}`)),
          orphanBranches: scan.orphanBranches.filter((b) => !removed.has(`br-${b.name}`)),
        }
      if (name === 'git_branch_content_merged') return contentMerged.includes(a.branchName!)
      const answer = await answerOf(name, args)
      if (name === 'remove_worktree') removed.add(`wt-${a.slug}`)
      if (name === 'git_delete_branch') removed.add(`br-${a.branchName}`)
      return answer
    })
    await freshPinia()
    const projects = (await import('./projects')).useProjectsStore()
    const workstreams = (await import('./workstreams/workstreams')).useWorkstreamStore()
    const resources = (await import('./resources')).useResourcesStore()
    await projects.load()
    projects.setActive('p')
    await workstreams.load()
    ;(await import('./workstreams/workstreamPanels')).useWorkstreamPanelsStore().projectShells = {
      s1: { id: 's1', projectId: 'p', label: 'Shell', worktreePath: `${ROOT}/shell-1` },
    }
    return { resources, workstreams }
  }

  const scan: ResourceScan = {
    orphanWorktrees: [worktree('tidy'), worktree('messy', true), worktree('shell-1', false, `${ROOT}/shell-1/`)],
    orphanBranches: [
      branch('tidy', 0),
      branch('messy', 0),
      branch('unknown', null),
      branch('ahead', 2),
      branch('squashed', 3),
    ],
    staleFiles: [{ path: '/home/u/.velquist/sessions/old.json', sizeBytes: 10 }],
    autoCleanedCount: 2,
    prunableWorktrees: [],
  }

  it('scans with every workstream’s and every live shell’s worktree and branch as known, and asks only branches ahead whether main holds them', async () => {
    const { resources } = await storesWith(scan, ['velquist/squashed'])
    await resources.scanProject('p')
    expect(calls('scan_project_resources')).toEqual([
      {
        projectPath: '/r/shop',
        knownWorktreePaths: [`${ROOT}/owned`, `${ROOT}/shell-1`],
        knownBranchNames: ['velquist/owned', 'velquist/shell-1'],
      },
    ])
    expect(calls('git_branch_content_merged').map((a) => (a as { branchName: string }).branchName)).toEqual([
      'velquist/ahead',
      'velquist/squashed',
    ])
    expect(resources.badgeCount).toBe(9)
    expect(resources.scanning).toBe(false)
  })

  it('"Clean All Safe" keeps dirty and in-use worktrees, branches with unmerged or uncounted commits, and deletes the rest', async () => {
    const { resources } = await storesWith(scan, ['velquist/squashed'])
    await resources.scanProject('p')
    await resources.cleanAllSafe('p')
    expect(calls('remove_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'tidy' }])
    // "messy" is deleted by its own count of 0: git refuses while its worktree holds it.
    expect(calls('git_delete_branch').map((a) => (a as { branchName: string }).branchName)).toEqual([
      'velquist/tidy',
      'velquist/messy',
      'velquist/squashed',
    ])
    expect(calls('clean_stale_file')).toEqual([{ path: '/home/u/.velquist/sessions/old.json' }])
    expect(resources.currentScan?.orphanWorktrees.map((w) => w.dirName)).toEqual(['messy', 'shell-1'])
    expect(resources.currentScan?.orphanBranches.map((b) => b.name)).toEqual(['velquist/unknown', 'velquist/ahead'])
  })

  it('removing a worktree by hand keeps its branch listed when the branch has unmerged commits; a failed removal changes nothing', async () => {
    const { resources } = await storesWith({
      ...scan,
      orphanWorktrees: [worktree('ahead')],
      orphanBranches: [branch('ahead', 2)],
    })
    await resources.scanProject('p')
    await resources.removeOrphanWorktree('p', worktree('ahead'))
    expect(calls('git_delete_branch')).toEqual([])
    expect(resources.currentScan?.orphanBranches.map((b) => b.name)).toEqual(['velquist/ahead'])

    shell.answers.set('git_delete_branch', { err: 'branch is checked out' })
    await expect(resources.removeOrphanBranch('p', branch('ahead', 2))).rejects.toBe('branch is checked out')
    expect(resources.currentScan?.orphanBranches).toHaveLength(1)
  })

  it('a branch shown as merged is deleted only if the back end finds it merged now; a refusal stays on its row', async () => {
    const { resources } = await storesWith({
      ...scan,
      orphanWorktrees: [worktree('manual-wt', true)],
      orphanBranches: [branch('manual-wt', 0), branch('ahead', 2)],
    })
    await resources.scanProject('p')
    // "Remove Anyway" saves the edit onto the branch: the panel scans again at once.
    const scansBefore = calls('scan_project_resources').length
    await resources.removeOrphanWorktree('p', worktree('manual-wt', true))
    expect(calls('scan_project_resources').length).toBe(scansBefore + 1)
    expect(calls('git_delete_branch')).toEqual([])

    const refusal = 'Kept velquist/manual-wt: it now holds 1 commit that main lacks; delete it again to throw it away'
    shell.answers.set('git_delete_branch', { err: refusal })
    await resources.deleteMergedBranches('p')
    expect(calls('git_delete_branch')).toEqual([
      { projectPath: '/r/shop', branchName: 'velquist/manual-wt', onlyIfMerged: true },
    ])
    expect(resources.currentBranchFailures).toEqual({ 'velquist/manual-wt': refusal })
    expect(resources.currentScan?.orphanBranches.map((b) => b.name)).toEqual(['velquist/manual-wt', 'velquist/ahead'])

    // A row the user confirmed goes whatever it holds.
    shell.answers.delete('git_delete_branch')
    await resources.removeOrphanBranch('p', branch('ahead', 2))
    expect(calls('git_delete_branch').at(-1)).toEqual({
      projectPath: '/r/shop',
      branchName: 'velquist/ahead',
      onlyIfMerged: false,
    })
  })

  it('lists worktrees whose folders are gone and prunes them, then scans again', async () => {
    const missing = {
      path: `${ROOT}/gone`,
      branch: 'velquist/gone',
      reason: 'gitdir file points to non-existent location',
    }
    const { resources } = await storesWith({ ...scan, prunableWorktrees: [missing] })
    await resources.scanProject('p')
    expect(resources.currentScan?.prunableWorktrees).toEqual([missing])
    expect(resources.badgeCount).toBe(10)
    await resources.pruneMissingWorktrees('p')
    expect(calls('git_prune_worktrees')).toEqual([{ projectPath: '/r/shop' }])
    expect(calls('scan_project_resources')).toHaveLength(2)
  })

  it('a failed scan keeps the previous result and clears the scanning flag', async () => {
    const { resources } = await storesWith(scan)
    await resources.scanProject('p')
    shell.invoke.mockImplementation(async (name) => {
      if (name === 'scan_project_resources') throw 'git went away'
      return null
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await resources.scanProject('p')
    expect(resources.currentScan?.orphanWorktrees).toHaveLength(3)
    expect(resources.scanning).toBe(false)
  })

  it('lists live agents, terminals, shells and running dev servers as active processes', async () => {
    const { resources } = await storesWith(scan)
    const processes = (await import('./processes')).useProcessesStore()
    const sessions = (await import('./workstreams/workstreamSessions')).useWorkstreamSessionsStore()
    const records = (await import('./workstreams/workstreamRecords')).useWorkstreamRecordsStore()
    sessions.ptySessionByWorkstream = { w: 'pty-1' }
    // A finished run keeps its session id for follow-ups; it is not a live agent.
    sessions.sessionByWorkstream = { done: 'agent-1' }
    records.workstreams.push({ ...records.workstreams[0]!, id: 'done', status: 'complete' })
    await processes.init()
    shell.emit('dev-server-event', {
      projectId: 'p',
      eventType: 'ready',
      content: '',
      port: 5173,
      url: 'http://localhost:5173',
    })
    expect(resources.activeProcesses).toEqual([
      { type: 'pty', workstreamName: 'owned', workstreamId: 'w', status: 'running' },
      { type: 'shell', workstreamName: 'Shell', workstreamId: 's1', status: 'running' },
      {
        type: 'dev-server',
        workstreamName: 'shop',
        workstreamId: 'p',
        status: 'running',
        port: 5173,
        url: 'http://localhost:5173',
      },
    ])
  })
})

describe('sizes, ages and paths', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('%i bytes read "%s"', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it.each([
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [7200, '2h ago'],
    [86400 * 3, '3d ago'],
  ])('%i seconds old reads "%s"', (age, text) => expect(formatAge(1_000_000 - age, 1_000_000_000)).toBe(text))

  it('keeps a path of 40 characters and shortens a longer one to its last 37', () => {
    expect(shortPath('a'.repeat(40))).toBe('a'.repeat(40))
    expect(shortPath(`/x${'b'.repeat(40)}`)).toBe(`...${'b'.repeat(37)}`)
  })
})
