import { describe, expect, it, vi } from 'vitest'
import { workstreamShop } from '../testing/workstreamShop'

const { shop, activeProjectStores, calls, insertWorkstream, order, row } = workstreamShop()

describe('ending a workstream', () => {
  it('archiving removes the worktree by the last component of a Windows path and keeps the branch', async () => {
    insertWorkstream('renamed', 'paused', 'C:\\r\\shop\\.velquist\\worktrees\\terminal-x', 'velquist/terminal-x')
    const s = await activeProjectStores()
    await s.workstreams.load()
    await s.lifecycle.archiveWorkstream('w')
    expect(calls('remove_worktree')).toEqual([{ projectPath: '/r/shop', slug: 'terminal-x' }])
    expect(calls('git_delete_branch')).toEqual([])
    expect(row('w')).toMatchObject({
      status: 'archived',
      worktree_path: 'C:\\r\\shop\\.velquist\\worktrees\\terminal-x',
    })
    await s.workstreams.load()
    expect(s.records.workstreams[0]?.status).toBe('archived')
  })

  it('a merge that does not succeed throws its message and leaves everything as it was', async () => {
    insertWorkstream('otter', 'complete', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shop.shell.answers.set('git_squash_merge', { ok: { success: false, message: 'Merge conflict in cart.ts' } })
    const s = await activeProjectStores()
    await s.workstreams.load()
    await expect(s.lifecycle.mergeAndCleanup('w', 'squash')).rejects.toMatchObject({
      name: 'FailureError',
      message: 'Merge conflict in cart.ts',
    })
    expect(calls('git_squash_merge')).toEqual([
      { projectPath: '/r/shop', branchName: 'velquist/otter', worktreeSlug: 'otter', commitMessage: 'otter' },
    ])
    expect(calls('remove_worktree')).toEqual([])
    expect(row('w')).toMatchObject({ status: 'complete' })
    expect(s.records.mergeVersion).toBe(0)
  })

  it('a refused commit of the uncommitted work (a hook, commit signing) stops the merge with its reason', async () => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shop.shell.answers.set('git_checkpoint', { err: 'git commit failed: gpg failed to sign the data' })
    const s = await activeProjectStores()
    await s.workstreams.load()
    await expect(s.lifecycle.mergeAndCleanup('w', 'merge')).rejects.toMatchObject({
      message:
        "Nothing was merged: the workstream's uncommitted work could not be committed: git commit failed: gpg failed to sign the data",
    })
    expect(calls('git_merge')).toEqual([])
    expect(row('w')).toMatchObject({ status: 'paused' })
  })

  it.each([
    [
      'a branch whose content is on the default branch is deleted',
      true,
      [{ projectPath: '/r/shop', branchName: 'velquist/otter', onlyIfMerged: false }],
    ],
    ['a branch holding work the default branch lacks is kept', false, []],
  ])('merging commits uncommitted work first; %s', async (_, merged, deleted) => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shop.shell.answers.set('git_merge', { ok: { success: true, message: 'Merged successfully' } })
    shop.shell.answers.set('git_branch_content_merged', { ok: merged })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = await activeProjectStores()
    await s.workstreams.load()
    await expect(s.lifecycle.mergeAndCleanup('w', 'merge')).resolves.toEqual({
      success: true,
      message: 'Merged successfully',
    })
    expect(calls('git_checkpoint')).toEqual([{ worktreePath: '/r/shop/.velquist/worktrees/otter', message: null }])
    expect(order('git_checkpoint', 'git_merge', 'remove_worktree')).toEqual([
      'git_checkpoint',
      'git_merge',
      'remove_worktree',
    ])
    expect(calls('git_delete_branch')).toEqual(deleted)
    expect(row('w')).toMatchObject({ status: 'archived' })
    expect(s.records.mergeVersion).toBe(1)
  })

  it.each([
    ['archiving', 'archiveWorkstream'],
    ['deleting', 'deleteWorkstream'],
  ] as const)('%s removes its attachment folder', async (_, operation) => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const s = await activeProjectStores()
    await s.workstreams.load()
    await s.lifecycle[operation]('w')
    expect(calls('cleanup_attachment_temps')).toEqual([{ workstreamId: 'w' }])
  })

  it('an archive cancelled while its worktree is being saved keeps the workstream, paused, back in the checkpoint loop', async () => {
    insertWorkstream('otter', 'complete', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const s = await activeProjectStores()
    await s.workstreams.load()
    const { useCancellableCall } = await import('../../composables/useCancellableCall')
    const base = shop.shell.invoke.getMockImplementation()!
    let refuse: (reason: unknown) => void = () => {}
    let sent: () => void = () => {}
    const removing = new Promise<void>((resolve) => (sent = resolve))
    shop.shell.invoke.mockImplementation((name, args) => {
      if (name !== 'remove_worktree') return base(name, args)
      sent()
      return new Promise((_, reject) => (refuse = reject))
    })
    const archive = useCancellableCall()
    const done = archive.run((_key, guard) => s.lifecycle.archiveWorkstream('w', guard))
    await removing
    await archive.cancel()
    refuse(
      'Kept the worktree: saving its uncommitted work failed: git commit failed: cancelled while the pre-commit hook was running',
    )
    await expect(done).rejects.toThrow(
      'Archive cancelled: Kept the worktree: saving its uncommitted work failed: git commit failed: cancelled while the pre-commit hook was running. The workstream and its worktree are kept.',
    )
    const [removal] = calls('remove_worktree') as Record<string, unknown>[]
    expect(calls('cancel_call')).toEqual([{ cancelKey: removal?.cancelKey }])
    expect(calls('checkpoint_register_worktree').at(-1)).toEqual({
      workstreamId: 'w',
      worktreePath: '/r/shop/.velquist/worktrees/otter',
    })
    expect(order('cancel_call', 'checkpoint_register_worktree').at(-1)).toBe('checkpoint_register_worktree')
    expect(row('w')).toMatchObject({ status: 'paused' })
    expect(s.records.find('w')?.status).toBe('paused')
  })

  it('archiving takes the worktree out of the checkpoint loop before removing it', async () => {
    insertWorkstream('otter', 'paused', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const s = await activeProjectStores()
    await s.workstreams.load()
    await s.lifecycle.archiveWorkstream('w')
    expect(order('checkpoint_unregister_worktree', 'remove_worktree')).toEqual([
      'checkpoint_unregister_worktree',
      'remove_worktree',
    ])
  })

  it('re-opening recreates the worktree from the branch and registers it for checkpoints', async () => {
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shop.shell.answers.set('reopen_worktree', {
      ok: { path: '/r/shop/.velquist/worktrees/otter', branchName: 'velquist/otter' },
    })
    const s = await activeProjectStores()
    await s.workstreams.load()
    await s.lifecycle.reopenWorkstream('w')
    expect(calls('reopen_worktree')).toEqual([
      { projectPath: '/r/shop', slug: 'otter', branchName: 'velquist/otter', cancelKey: expect.any(String) },
    ])
    expect(calls('checkpoint_register_worktree')).toContainEqual({
      workstreamId: 'w',
      worktreePath: '/r/shop/.velquist/worktrees/otter',
    })
    expect(row('w')).toMatchObject({ status: 'paused' })
    expect(s.panels.activeWorkstreamId).toBe('w')
  })

  it('a re-open leaves the tab the user went to while it ran', async () => {
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const base = shop.shell.invoke.getMockImplementation()!
    let answer: (value: unknown) => void = () => {}
    shop.shell.invoke.mockImplementation((name, args) =>
      name === 'reopen_worktree' ? new Promise((resolve) => (answer = resolve)) : base(name, args),
    )
    const s = await activeProjectStores()
    await s.workstreams.load()
    const reopening = s.lifecycle.reopenWorkstream('w')
    expect(s.panels.activeWorkstreamId).toBe('w')
    s.panels.activePanel = { type: 'editor' }
    answer({ path: '/r/shop/.velquist/worktrees/otter', branchName: 'velquist/otter' })
    await reopening
    expect(row('w')).toMatchObject({ status: 'paused' })
    expect(s.panels.activePanel).toEqual({ type: 'editor' })
  })

  it('re-opening a workstream whose branch is gone leaves it archived and passes the error on', async () => {
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    shop.shell.answers.set('reopen_worktree', { err: 'git worktree add failed: invalid reference: velquist/otter' })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = await activeProjectStores()
    await s.workstreams.load()
    await expect(s.lifecycle.reopenWorkstream('w')).rejects.toContain('invalid reference')
    expect(s.records.workstreams[0]?.status).toBe('archived')
    expect(s.panels.activePanel).toBeNull()
  })
})
