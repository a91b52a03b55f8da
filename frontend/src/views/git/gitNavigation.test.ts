import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { removeFakeShell, installFakeShell, type FakeShell } from '../../shell/testing/fakeShell'
import { freshPinia } from '../../stores/testing/storeHarness'

let shell: FakeShell
beforeEach(async () => {
  shell = installFakeShell()
  await freshPinia()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(removeFakeShell)

describe('the project folder after a merge', () => {
  it('says why the folder stayed behind, as a toast and in the workstream’s activity; nothing when it followed', async () => {
    const { followMerge, reportFolderBehind } = await import('./gitNavigation')
    const { useToasts } = await import('../../composables/useToasts')
    const activity = (await import('../../stores/workstreams/workstreamActivity')).useWorkstreamActivityStore()
    const records = (await import('../../stores/workstreams/workstreamRecords')).useWorkstreamRecordsStore()
    records.workstreams.push({
      id: 'w',
      projectId: 'p',
      name: 'cart',
      agentCli: 'claude',
      status: 'archived',
    } as (typeof records.workstreams)[number])
    expect(await followMerge('/r/shop')).toBeNull()

    const refusal =
      'Failed to sync working directory: the index holds staged changes, or the folder is not where the branch was before it moved; nothing was changed. ' +
      'To bring the folder up to main and keep your own changes, run in /r/shop: git checkout --detach 1234 && git stash && git checkout main && git stash pop'
    shell.answers.set('git_sync_working_dir', { err: refusal })
    const notice = await followMerge('/r/shop')
    expect(notice).toMatch(
      /^The project folder \/r\/shop was not brought up to the merge: the index holds staged changes/,
    )
    expect(notice).toContain('git checkout --detach 1234')
    reportFolderBehind('w', notice)
    expect(useToasts().toasts.at(-1)).toMatchObject({
      kind: 'error',
      title: 'Merged, but the project folder stayed behind',
      message: notice,
    })
    expect(JSON.stringify(activity.activityLog)).toContain('git checkout --detach 1234')
  })
})
