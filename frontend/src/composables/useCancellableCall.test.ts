import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../shell/testing/fakeShell'

describe('useCancellableCall', () => {
  let fake: FakeShell
  beforeEach(() => {
    vi.useFakeTimers()
    fake = installFakeShell()
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeShell()
  })

  const load = async () => {
    const { api, withCancelKey } = await freshImport(() => import('../shell/api'))
    const { useCancellableCall, CANCEL_OFFER_DELAY_MS } = await import('./useCancellableCall')
    return { api, withCancelKey, useCancellableCall, CANCEL_OFFER_DELAY_MS }
  }

  it('offers Cancel only once a call has run a while, and cancels it by the key it was sent under', async () => {
    const { api, withCancelKey, useCancellableCall, CANCEL_OFFER_DELAY_MS } = await load()
    let refuse: (reason: unknown) => void = () => {}
    fake.invoke.mockImplementation((name) =>
      name === 'git_commit_staged' ? new Promise((_, reject) => (refuse = reject)) : Promise.resolve(true),
    )
    const commit = useCancellableCall()
    const done = commit.run((key) => withCancelKey(key, () => api.gitCommitStaged('/w', 'm')))
    const [, sent] = fake.invoke.mock.calls[0]!
    const key = (sent as Record<string, unknown>).cancelKey
    expect(typeof key).toBe('string')
    expect(sent).toMatchObject({ worktreePath: '/w', message: 'm' })

    await vi.advanceTimersByTimeAsync(CANCEL_OFFER_DELAY_MS - 1)
    expect(commit.offered.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(commit.offered.value).toBe(true)

    await commit.cancel()
    expect(fake.invoke).toHaveBeenLastCalledWith('cancel_call', { cancelKey: key })
    expect(commit.cancelling.value).toBe(true)
    refuse('git commit failed: cancelled while the pre-commit hook was running')
    await expect(done).rejects.toBe('git commit failed: cancelled while the pre-commit hook was running')
    expect(commit.offered.value).toBe(false)
    expect(commit.cancelling.value).toBe(false)
  })

  it('lends the key to the one call made inside withCancelKey and to no later one', async () => {
    const { api, withCancelKey, useCancellableCall, CANCEL_OFFER_DELAY_MS } = await load()
    const quick = useCancellableCall()
    await quick.run((key) => withCancelKey(key, () => api.gitCheckpoint('/w', null)))
    await vi.advanceTimersByTimeAsync(CANCEL_OFFER_DELAY_MS)
    expect(quick.offered.value).toBe(false)
    await api.gitStatusShort('/w')
    expect(fake.invoke.mock.calls.at(-1)).toEqual(['git_status_short', { worktreePath: '/w' }])
  })

  it('sends each step of a call under one key, sends none after Cancel, and stops offering once settled', async () => {
    const { api, useCancellableCall, CANCEL_OFFER_DELAY_MS } = await load()
    let answerFirst: (value: unknown) => void = () => {}
    fake.invoke.mockImplementation((name) =>
      name === 'git_checkpoint' ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve(true),
    )
    const merge = useCancellableCall()
    const done = merge.run(async (_key, guard) => {
      await guard.send(() => api.gitCheckpoint('/w', null))
      return guard.send(() => api.gitMerge('/p', 'velquist/w', 'w'))
    })
    await vi.advanceTimersByTimeAsync(CANCEL_OFFER_DELAY_MS)
    await merge.cancel()
    // The checkpoint answered just as Cancel was pressed: the merge is never sent.
    answerFirst('abc123')
    await expect(done).rejects.toThrow('Cancelled')
    const names = fake.invoke.mock.calls.map(([name]) => name)
    expect(names).toEqual(['git_checkpoint', 'cancel_call'])
    const keys = fake.invoke.mock.calls.map(([, args]) => (args as Record<string, unknown>).cancelKey)
    expect(keys[0]).toBe(keys[1])

    const settled = merge.run(async (_key, guard) => {
      guard.settle()
      await new Promise((resolve) => setTimeout(resolve, CANCEL_OFFER_DELAY_MS * 2))
    })
    await vi.advanceTimersByTimeAsync(CANCEL_OFFER_DELAY_MS)
    expect(merge.offered.value).toBe(false)
    await vi.advanceTimersByTimeAsync(CANCEL_OFFER_DELAY_MS)
    await settled
  })
})
