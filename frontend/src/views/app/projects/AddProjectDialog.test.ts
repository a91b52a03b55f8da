import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../../shell/testing/sqliteShell'
import { freshStores } from '../../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  shell = installed
  shell.answers.set('check_git_repo', { ok: { isGitRepo: true, hasCommits: true } })
})

// The first compile of the component is slow on a busy machine; keep it out of the first test's time.
beforeAll(() => import('./AddProjectDialog.vue'), 60_000)

async function openDialog() {
  const stores = await freshStores()
  const AddProjectDialog = (await import('./AddProjectDialog.vue')).default
  const wrapper = mount(AddProjectDialog, { global: { stubs: { teleport: true } } })
  const byId = (id: string) => wrapper.get(`[data-testid="${id}"]`)
  const error = () => wrapper.find('[data-testid="add-project-error"]')
  const submit = async () => {
    await byId('add-project-dialog').trigger('submit')
    await flushPromises()
  }
  const choose = async (folder: string) => {
    shell.answers.set('plugin:dialog|open', { ok: folder })
    await byId('choose-folder').trigger('click')
    await flushPromises()
  }
  return { wrapper, stores, byId, error, submit, choose }
}

describe('AddProjectDialog', () => {
  it('asks for a folder, then a name, before adding anything', async () => {
    const { byId, error, submit, choose } = await openDialog()
    await submit()
    expect(error().text()).toBe('Select a folder first')
    await choose('/home/me/shop')
    expect(error().exists()).toBe(false)
    await byId('project-name').setValue('   ')
    await submit()
    expect(error().text()).toBe('Project name is required')
    expect(shell.query('SELECT * FROM projects')).toEqual([])
  })

  it.each([
    ['proposes the last path component for a Windows path', 'C:\\work\\shop', '', 'shop'],
    ['proposes it for a POSIX path with a trailing slash', '/home/me/shop/', '', 'shop'],
    ['keeps a name typed before choosing', '/home/me/shop', 'My Shop', 'My Shop'],
  ])('%s', async (_, folder, typed, expected) => {
    const { byId, choose } = await openDialog()
    if (typed) await byId('project-name').setValue(typed)
    await choose(folder)
    expect((byId('project-name').element as HTMLInputElement).value).toBe(expected)
    expect(byId('choose-folder').text()).toBe(folder)
    expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: 'Select Project Folder' },
    })
  })

  it('adds the project with the trimmed name, makes it active and hands its id on to be opened', async () => {
    const { wrapper, stores, byId, submit, choose } = await openDialog()
    await choose('/home/me/shop')
    await byId('project-name').setValue('  Shop  ')
    await submit()
    expect(stores.projects.activeProject).toMatchObject({ name: 'Shop', path: '/home/me/shop' })
    expect(wrapper.emitted('added')).toEqual([[stores.projects.activeProject!.id]])
  })

  it('shows the uniqueness error for a folder added twice and stays open', async () => {
    shell.query(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/home/me/shop', 1, 1)",
    )
    const { wrapper, byId, error, submit, choose } = await openDialog()
    await choose('/home/me/shop')
    await submit()
    expect(error().text()).toMatch(/UNIQUE constraint failed: projects\.path/)
    expect(wrapper.emitted('added')).toBeUndefined()
    expect(byId('add-project-submit').text()).toBe('Add Project')
    expect(shell.query('SELECT COUNT(*) AS n FROM projects')).toEqual([{ n: 1 }])
  })

  it('a cancelled picker changes nothing', async () => {
    const { byId, choose } = await openDialog()
    await choose(null as unknown as string)
    expect(byId('choose-folder').text()).toBe('Choose a folder...')
  })

  it('offers Cancel while the first commit of a new repository runs, and a cancelled one adds nothing', async () => {
    shell.answers.set('check_git_repo', { ok: { isGitRepo: false, hasCommits: false } })
    const { wrapper, error, submit, choose } = await openDialog()
    await choose('/home/me/fresh')
    const base = shell.invoke.getMockImplementation()!
    let refuse: (reason: unknown) => void = () => {}
    shell.invoke.mockImplementation((name, args) =>
      name === 'init_git_repo' ? new Promise((_, reject) => (refuse = reject)) : base(name, args),
    )
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      await submit()
      expect(wrapper.find('[data-action="add-project"]').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(3000)
      expect(wrapper.find('[data-testid="add-project-waiting"]').exists()).toBe(true)
      await wrapper.get('[data-action="add-project"]').trigger('click')
      await flushPromises()
    } finally {
      vi.useRealTimers()
    }
    const init = shell.invoke.mock.calls.find(([name]) => name === 'init_git_repo')![1] as Record<string, unknown>
    expect(shell.invoke).toHaveBeenLastCalledWith('cancel_call', { cancelKey: init.cancelKey })
    expect(wrapper.get('[data-action="add-project"]').text()).toBe('Cancelling...')
    refuse('Failed to create initial checkpoint: cancelled while the pre-commit hook was running')
    await flushPromises()
    expect(error().text()).toBe('Failed to create initial checkpoint: cancelled while the pre-commit hook was running')
    expect(wrapper.find('[data-action="add-project"]').exists()).toBe(false)
    expect(wrapper.emitted('added')).toBeUndefined()
    expect(shell.query('SELECT COUNT(*) AS n FROM projects')).toEqual([{ n: 0 }])
  })
})
