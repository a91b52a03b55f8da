import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { PreflightCheck } from '../../shell/answers'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../../shell/testing/fakeShell'
import type * as Checks from './preflightChecks'

let shell: FakeShell
let runFix: typeof Checks.runFix
let lookOf: typeof Checks.lookOf
let compactFailure: typeof Checks.compactFailure
beforeEach(async () => {
  shell = installFakeShell()
  ;({ runFix, lookOf, compactFailure } = await freshImport(() => import('./preflightChecks')))
})
afterEach(removeFakeShell)

const paths = { projectPath: '/r/shop', worktreePath: '/r/shop/.velquist/worktrees/cart', branchName: 'velquist/cart' }
const mainDirty: PreflightCheck = {
  key: 'main_dirty',
  passed: false,
  message: '2 files',
  files: ['src/cart.ts', 'README.md'],
}
const names = () => shell.invoke.mock.calls.map(([n]) => n)
const stillDirty = (dirty: boolean) =>
  shell.answers.set('git_merge_preflight', { ok: { ready: !dirty, checks: [{ ...mainDirty, passed: !dirty }] } })

describe('"Save now" on main', () => {
  it('commits nothing when the folder cannot be moved up to main (its staged files may undo a merge)', async () => {
    shell.answers.set('git_sync_working_dir', {
      err: 'Failed to sync working directory: the index holds staged changes',
    })
    await expect(runFix(mainDirty, 'save', paths)).rejects.toThrow(/nothing was committed.*Set aside/)
    expect(names()).toEqual(['git_sync_working_dir'])
  })

  it('after the folder followed a merge and is clean, commits nothing', async () => {
    stillDirty(false)
    await runFix(mainDirty, 'save', paths)
    expect(names()).toEqual(['git_sync_working_dir', 'git_merge_preflight'])
  })

  it('commits what is left after the folder followed main: the user’s own edits', async () => {
    stillDirty(true)
    await runFix(mainDirty, 'save', paths)
    expect(names()).toEqual(['git_sync_working_dir', 'git_merge_preflight', 'git_stage_all', 'git_commit_staged'])
    expect(shell.invoke.mock.calls.at(-1)).toEqual([
      'git_commit_staged',
      { worktreePath: '/r/shop', message: 'chore: save changes before apply' },
    ])
  })

  it('"Set aside" still stashes when the folder cannot follow: a stash loses and commits nothing', async () => {
    shell.answers.set('git_sync_working_dir', { err: 'refused' })
    stillDirty(true)
    await runFix(mainDirty, 'stash', paths)
    expect(shell.invoke.mock.calls.at(-1)).toEqual([
      'git_stash_push',
      { worktreePath: '/r/shop', message: 'Set aside before apply' },
    ])
  })
})

it.each([
  [
    { key: 'worktree_dirty', passed: false, message: '', files: [] },
    'save',
    ['git_stage_all', 'git_commit_staged'],
    '/r/shop/.velquist/worktrees/cart',
  ],
  [{ key: 'main_behind', passed: false, message: '', files: [] }, 'pull', ['git_pull_main'], undefined],
  [{ key: 'disk_space', passed: false, message: '', files: [] }, 'none', [], undefined],
])('fix of %j runs %j', async (check, fix, commands, folder) => {
  shell.answers.set('git_pull_main', { ok: { success: true, message: '' } })
  await runFix(check, fix, paths)
  expect(names()).toEqual(commands)
  if (folder)
    expect(shell.invoke.mock.calls.every(([, a]) => (a as { worktreePath: string }).worktreePath === folder)).toBe(true)
})

it('a refused pull fails with its message', async () => {
  shell.answers.set('git_pull_main', { ok: { success: false, message: 'Pull failed: diverged' } })
  await expect(
    runFix({ key: 'main_behind', passed: false, message: '', files: [] }, 'pull', paths),
  ).rejects.toMatchObject({ name: 'FailureError', message: 'Pull failed: diverged' })
})

it('an unknown check is labelled by its key with a plain "Fix"', () => {
  expect(lookOf('disk_space')).toEqual({
    passed: 'disk_space',
    failed: 'disk_space',
    fixes: [{ id: 'none', label: 'Fix' }],
  })
})

it('a fix failure keeps git’s lines and indentation but drops the blank lines between paragraphs', () => {
  const git =
    'git commit failed: Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n  git config user.email "you@example.com"\n  \n\nfatal: no email was given\n'
  expect(compactFailure(git)).toBe(
    'git commit failed: Author identity unknown\n*** Please tell me who you are.\nRun\n  git config user.email "you@example.com"\nfatal: no email was given',
  )
})
