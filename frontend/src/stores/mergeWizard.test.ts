import { describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { conflictBriefing, findOverlaps, orderQueue, type QueueEntry } from './mergeWizard'
import { freshPinia } from './testing/storeHarness'

const entry = (id: string, files: string[], extra: Partial<QueueEntry> = {}): QueueEntry => ({
  workstreamId: id,
  name: id,
  branchName: `velquist/${id}`,
  worktreePath: `/r/shop/.velquist/worktrees/${id}`,
  commitsAhead: 1,
  filesChanged: files,
  status: 'pending',
  ...extra,
})

describe('queue order', () => {
  it.each([
    [
      'A and B share two files, C none: C first, then the smaller of A and B',
      [entry('A', ['x', 'y', 'a1', 'a2']), entry('B', ['x', 'y']), entry('C', ['c'])],
      ['C', 'B', 'A'],
    ],
    [
      'the most shared goes first among the overlapping',
      [entry('A', ['x']), entry('B', ['x', 'y', 'z']), entry('C', ['y', 'z', 'q'])],
      ['B', 'C', 'A'],
    ],
    ['nothing shared keeps the smaller change first', [entry('A', ['a', 'b']), entry('B', ['c'])], ['B', 'A']],
  ])('%s', (_, entries, order) => {
    expect(orderQueue(entries, findOverlaps(entries)).map((e) => e.workstreamId)).toEqual(order)
  })

  it('records each overlapping pair once with the shared paths', () => {
    expect(findOverlaps([entry('A', ['x', 'y']), entry('B', ['y', 'x', 'z']), entry('C', ['q'])])).toEqual([
      { workstreamA: 'A', workstreamB: 'B', files: ['y', 'x'] },
    ])
  })
})

it('tells a conflicting agent what went in before it, five files at most per workstream', () => {
  const applied = [entry('a', ['1', '2', '3', '4', '5', '6', '7'], { description: 'Cart totals' })]
  expect(conflictBriefing(applied, entry('b', ['1'], { description: 'Cart badge' }), ['src/cart.ts'])).toBe(
    [
      'The following workstreams were applied to main before yours:',
      '- "Cart totals" — touched: 1, 2, 3, 4, 5 (+2 more)',
      '',
      'Your workstream "Cart badge" has conflicts on:',
      '- src/cart.ts',
      '',
      'Resolve the conflicts in your branch to be compatible with the changes already on main. After resolving, commit the result.',
    ].join('\n'),
  )
})

let shell: SqliteShell
// Per-worktree answers: the changed files and how far each branch is ahead.
const WORK: Record<string, { files: string[]; ahead: number }> = {
  alpha: { files: ['src/cart.ts', 'src/totals.ts'], ahead: 2 },
  beta: { files: ['src/cart.ts', 'src/totals.ts', 'README.md'], ahead: 1 },
  gamma: { files: ['docs/guide.md'], ahead: 3 },
  idle: { files: [], ahead: 0 },
}
let syncAnswer: { ok?: unknown; err?: unknown } = { ok: null }

sqliteShellPerTest((installed) => {
  shell = installed
  syncAnswer = { ok: null }
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  for (const [name, status] of [
    ['alpha', 'complete'],
    ['beta', 'paused'],
    ['gamma', 'complete'],
    ['idle', 'complete'],
    ['gone', 'archived'],
  ]) {
    shell.query(
      'INSERT INTO workstreams (id, project_id, name, description, status, worktree_path, branch_name, created_at, updated_at) ' +
        "VALUES ($1, 'p', $1, $2, $3, $4, $5, 1, 1)",
      [
        name,
        name === 'gamma' ? 'Write the guide' : null,
        status,
        `/r/shop/.velquist/worktrees/${name}`,
        `velquist/${name}`,
      ],
    )
  }
  const base = shell.invoke.getMockImplementation()!
  shell.invoke.mockImplementation((name, args) => {
    const a = (args ?? {}) as Record<string, string>
    const slug = (a.worktreePath ?? a.projectPath ?? '').split('/').at(-1)!
    if (name === 'git_changed_files_vs_main') return Promise.resolve(WORK[slug]?.files ?? [])
    if (name === 'git_branch_history')
      return Promise.resolve({ defaultBranch: 'master', ahead: WORK[slug]?.ahead ?? 0, commits: [] })
    if (name === 'git_sync_working_dir')
      return 'err' in syncAnswer ? Promise.reject(syncAnswer.err) : Promise.resolve(null)
    return base(name, args)
  })
})

async function openWizard(ids?: string[]) {
  await freshPinia()
  const workstreams = (await import('./workstreams/workstreams')).useWorkstreamStore()
  await (await import('./projects')).useProjectsStore().load()
  await workstreams.load()
  const wizard = (await import('./mergeWizard')).useMergeWizardStore()
  await wizard.open('p', '/r/shop', ids)
  return wizard
}
const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

describe('the apply wizard', () => {
  it('queues the open workstreams that are ahead, least overlapping first, with their overlaps', async () => {
    const wizard = await openWizard()
    expect(wizard.visible).toBe(true)
    expect(wizard.step).toBe('queue')
    expect(wizard.queue.map((e) => e.workstreamId)).toEqual(['gamma', 'alpha', 'beta'])
    expect(wizard.overlaps).toEqual([
      { workstreamA: 'alpha', workstreamB: 'beta', files: ['src/cart.ts', 'src/totals.ts'] },
    ])
    expect(wizard.badgeCount).toBe(3)
  })

  it('for one workstream that is not ahead shows an empty queue', async () => {
    const wizard = await openWizard(['idle'])
    expect(wizard.queue).toEqual([])
    wizard.startPreflight()
    expect(wizard.step).toBe('summary')
  })

  it('applies in order, records the default branch tip (not the folder HEAD) and moves the folder after each merge', async () => {
    shell.answers.set('git_squash_merge', { ok: { success: true, message: 'Squash merged successfully' } })
    shell.answers.set('git_default_branch_history', {
      ok: { defaultBranch: 'master', commits: [{ hash: 'c0ffee1234567' }] },
    })
    shell.answers.set('git_head_hash', { ok: 'folder-head-on-another-branch' })
    const wizard = await openWizard()
    wizard.startPreflight()
    expect(wizard.currentEntry?.workstreamId).toBe('gamma')
    await wizard.applyCurrent()
    expect(calls('git_squash_merge')).toEqual([
      {
        projectPath: '/r/shop',
        branchName: 'velquist/gamma',
        worktreeSlug: 'gamma',
        commitMessage: 'Apply Write the guide',
        cancelKey: expect.any(String),
      },
    ])
    expect(wizard.queue[0]).toMatchObject({ status: 'applied', mergeCommitHash: 'c0ffee1234567' })
    expect(calls('git_sync_working_dir')).toEqual([{ projectPath: '/r/shop' }])
    expect(wizard.currentEntry?.workstreamId).toBe('alpha')

    wizard.commitMessage = '  Cart totals  '
    await wizard.applyCurrent()
    expect(calls('git_squash_merge')[1]).toMatchObject({ commitMessage: 'Cart totals' })
    expect(wizard.commitMessage).toBe('')
    wizard.skipCurrent()
    expect(wizard.step).toBe('summary')
    expect(wizard.queue.map((e) => e.status)).toEqual(['applied', 'applied', 'skipped'])
    expect(calls('git_head_hash')).toEqual([])
  })

  it('keeps a refused merge current and shows why', async () => {
    shell.answers.set('git_merge', { ok: { success: false, message: 'Merge conflicts detected:\nsrc/cart.ts' } })
    const wizard = await openWizard()
    wizard.strategy = 'merge'
    wizard.startPreflight()
    await wizard.applyCurrent()
    expect(wizard.applyError).toBe('Merge conflicts detected:\nsrc/cart.ts')
    expect(wizard.currentEntry).toMatchObject({ workstreamId: 'gamma', status: 'preflight' })
    expect(calls('git_sync_working_dir')).toEqual([])
  })

  it('pushes the default branch the histories reported', async () => {
    shell.answers.set('git_push_branch', { ok: { success: false, remoteUrl: '', message: 'rejected' } })
    const wizard = await openWizard()
    await wizard.push()
    expect(calls('git_push_branch')).toEqual([
      { projectPath: '/r/shop', branchName: 'master', cancelKey: expect.any(String) },
    ])
    expect(wizard.pushState).toBe('failed')
    expect(wizard.pushError).toBe('rejected')
  })

  it.each([
    [
      'a refused sync keeps the wizard open with the reason',
      { err: 'Failed to sync working directory: local changes are in the way' },
      true,
    ],
    ['a sync that succeeds closes the wizard', { ok: null }, false],
  ])('finish: %s', async (_, answer, stays) => {
    shell.answers.set('git_squash_merge', { ok: { success: true, message: 'ok' } })
    const wizard = await openWizard(['gamma'])
    // Set only now: the workstreams' load archives what is already merged.
    shell.answers.set('git_branch_content_merged', { ok: true })
    wizard.startPreflight()
    await wizard.applyCurrent()
    syncAnswer = answer
    await wizard.finish()
    expect(calls('git_delete_branch')).toEqual([
      { projectPath: '/r/shop', branchName: 'velquist/gamma', onlyIfMerged: false },
    ])
    expect(calls('git_sync_working_dir')).toHaveLength(2)
    expect(wizard.visible).toBe(stays)
    expect(wizard.syncError).toBe(stays ? 'Failed to sync working directory: local changes are in the way' : null)
  })

  it('keeps the branch of an applied workstream whose content main does not hold', async () => {
    shell.answers.set('git_squash_merge', { ok: { success: true, message: 'ok' } })
    shell.answers.set('git_branch_content_merged', { ok: false })
    const wizard = await openWizard(['gamma'])
    wizard.startPreflight()
    await wizard.applyCurrent()
    await wizard.finish()
    expect(calls('remove_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'gamma', cancelKey: expect.any(String) }])
    expect(calls('git_delete_branch')).toEqual([])
  })
})
