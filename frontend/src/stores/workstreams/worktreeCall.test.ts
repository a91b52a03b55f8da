import { describe, expect, it, vi } from 'vitest'
import { workstreamShop } from '../testing/workstreamShop'

const { shop, activeProjectStores, calls, insertWorkstream, row } = workstreamShop()

const CREATE_CANCELLED =
  'Worktree creation cancelled: cancelled while the post-checkout hook was running; no branch or folder was left'

/**
 * The back end's side of a worktree call held in the user's hook: `command` answers only when
 * "cancel_call" names its key, with `message` as its failure, or with `answer` when the work
 * was done before the cancel reached it. Resolves once the command has been sent.
 */
function holdInHook(command: string, outcome: { message: string } | { answer: unknown }) {
  const base = shop.shell.invoke.getMockImplementation()!
  const held = new Map<string, () => void>()
  let sent: () => void = () => {}
  const sending = new Promise<void>((resolve) => (sent = resolve))
  shop.shell.invoke.mockImplementation((name, args) => {
    const key = (args as { cancelKey?: string } | undefined)?.cancelKey
    if (name === command) {
      return new Promise((resolve, reject) => {
        held.set(key ?? '', () => ('message' in outcome ? reject(outcome.message) : resolve(outcome.answer)))
        sent()
      })
    }
    if (name === 'cancel_call') {
      const end = held.get(key ?? '')
      held.delete(key ?? '')
      end?.()
      return Promise.resolve(end !== undefined)
    }
    return base(name, args)
  })
  return sending
}

async function storesWithWorktreeCall() {
  const s = await activeProjectStores()
  const { useWorktreeCallStore } = await import('./worktreeCall')
  return { ...s, worktree: useWorktreeCallStore() }
}

describe('cancelling the worktree of a new workstream', () => {
  it.each([
    [
      'a chat start',
      (s: Awaited<ReturnType<typeof storesWithWorktreeCall>>) => s.starter.createAndSpawn('Fix the cart', 'claude'),
    ],
    [
      'a terminal start',
      (s: Awaited<ReturnType<typeof storesWithWorktreeCall>>) => s.starter.createTerminalWorkstream('claude'),
    ],
  ])('%s leaves no workstream behind and says why', async (_, start) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = await storesWithWorktreeCall()
    const sending = holdInHook('create_worktree', { message: CREATE_CANCELLED })
    const starting = start(s)
    await sending
    const id = s.records.workstreams[0]!.id
    // A chat workstream is named by its prompt, a terminal one by its name.
    const label = s.records.workstreams[0]!.description ?? s.records.workstreams[0]!.name
    expect(s.worktree.waiting).toEqual({ workstreamId: id, label: `Creating the worktree of ${label}...` })
    expect(s.worktree.call.running).toBe(true)

    await s.worktree.cancel()
    const message = `"${label}" was not created: ${CREATE_CANCELLED}`
    await expect(starting).rejects.toThrow(message)

    const [create] = calls('create_worktree') as { cancelKey?: string }[]
    expect(calls('cancel_call')).toEqual([{ cancelKey: create?.cancelKey }])
    expect(create?.cancelKey).toEqual(expect.any(String))
    expect(row(id)).toBeUndefined()
    expect(s.records.workstreams).toEqual([])
    expect(s.panels.activePanel).toBeNull()
    expect(s.starter.notCreated).toEqual({ projectId: 'p', message })
    expect(calls('cleanup_attachment_temps')).toEqual([{ workstreamId: id }])
    expect(calls('checkpoint_register_worktree')).toEqual([])
    expect(calls('spawn_agent')).toEqual([])
    expect(calls('spawn_terminal_agent')).toEqual([])
    expect(s.spawn.spawning).toBe(false)
    expect(s.worktree.waiting).toBeNull()
    expect(s.worktree.call.running).toBe(false)
  })

  it("hands a chat start's prompt back to the prompt bar, once", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = await storesWithWorktreeCall()
    const sending = holdInHook('create_worktree', { message: CREATE_CANCELLED })
    const starting = s.starter.createAndSpawn('Fix the cart', 'claude')
    await sending
    await s.worktree.cancel()
    await expect(starting).rejects.toThrow()
    expect(s.starter.takeReturnedPrompt()).toBe('Fix the cart')
    expect(s.starter.takeReturnedPrompt()).toBeNull()
  })

  it('a worktree made before the cancel reached it is used: the start goes on', async () => {
    const s = await storesWithWorktreeCall()
    const made = { path: '/r/shop/.velquist/worktrees/brave-otter', branchName: 'velquist/brave-otter' }
    const sending = holdInHook('create_worktree', { answer: made })
    const starting = s.starter.createAndSpawn('Fix the cart', 'claude')
    await sending
    await s.worktree.cancel()
    const id = await starting
    expect(row(id)).toMatchObject({ status: 'active', worktree_path: made.path, branch_name: made.branchName })
    expect(calls('checkpoint_register_worktree')).toEqual([{ workstreamId: id, worktreePath: made.path }])
    expect(calls('spawn_agent')).toHaveLength(1)
    expect(s.starter.notCreated).toBeNull()
  })
})

describe('cancelling a re-open', () => {
  it('leaves the workstream archived with its row as it was, and passes the message on', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    insertWorkstream('otter', 'archived', '/r/shop/.velquist/worktrees/otter', 'velquist/otter')
    const message = 'Re-open cancelled: cancelled while the post-checkout hook was running; velquist/otter is as it was'
    const s = await storesWithWorktreeCall()
    await s.workstreams.load()
    const sending = holdInHook('reopen_worktree', { message })
    const reopening = s.lifecycle.reopenWorkstream('w')
    await sending
    expect(s.worktree.waiting).toEqual({ workstreamId: 'w', label: 'Re-opening otter...' })
    await s.worktree.cancel()
    await expect(reopening).rejects.toMatchObject({ name: 'WorktreeCancelledError', message })

    expect(calls('reopen_worktree')).toEqual([
      { projectPath: '/r/shop', slug: 'otter', branchName: 'velquist/otter', cancelKey: expect.any(String) },
    ])
    expect(row('w')).toMatchObject({ status: 'archived', worktree_path: '/r/shop/.velquist/worktrees/otter' })
    expect(s.records.find('w')?.status).toBe('archived')
    expect(s.panels.activePanel).toBeNull()
    expect(calls('checkpoint_register_worktree')).toEqual([])
    expect(s.worktree.waiting).toBeNull()
  })
})
