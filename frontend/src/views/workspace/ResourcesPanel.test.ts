import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ResourceScan } from '../../shell/answers'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../../stores/testing/storeHarness'

const SCAN: ResourceScan = {
  orphanWorktrees: [
    { dirName: 'messy', path: '/r/shop/.velquist/worktrees/messy', sizeBytes: 1536, isDirty: true, lastModified: 0 },
  ],
  orphanBranches: [{ name: 'velquist/idea', aheadCount: null, lastCommitMsg: 'half an idea', lastCommitDate: '' }],
  staleFiles: [],
  autoCleanedCount: 0,
  prunableWorktrees: [],
}

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  shell = installed
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  shell.answers.set('scan_project_resources', { ok: SCAN })
})

let mounted: { unmount(): void } | undefined
afterEach(() => {
  mounted?.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})
const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name)

async function mountPanel({ scanFirst }: { scanFirst: boolean }) {
  await freshPinia()
  const { getActivePinia } = await import('pinia')
  const pinia = getActivePinia()!
  const projects = (await import('../../stores/projects')).useProjectsStore(pinia)
  const resources = (await import('../../stores/resources')).useResourcesStore(pinia)
  await projects.load()
  projects.setActive('p')
  if (scanFirst) await resources.scanProject('p')
  const Panel = (await import('./ResourcesPanel.vue')).default
  const wrapper = mount(Panel, { attachTo: document.body, global: { plugins: [pinia] } })
  mounted = wrapper
  await flushPromises()
  return wrapper
}

describe('the resources panel', () => {
  it('scans on opening only when the project has no scan yet', async () => {
    await mountPanel({ scanFirst: true })
    expect(calls('scan_project_resources')).toHaveLength(1)
    mounted!.unmount()
    mounted = undefined
    await mountPanel({ scanFirst: false })
    expect(calls('scan_project_resources')).toHaveLength(2)
  })

  it('resumes a paused terminal workstream and shows it; one without a conversation to resume only says "paused"', async () => {
    const insert = (id: string, cliSession: string | null) =>
      shell.query(
        'INSERT INTO workstreams (id, project_id, name, description, mode, status, agent_cli, worktree_path, cli_session_id, created_at, updated_at) ' +
          "VALUES ($1, 'p', $1, $2, 'terminal', 'paused', 'claude', $3, $4, 1, 1)",
        [id, `Work on ${id}`, `/r/shop/.velquist/worktrees/${id}`, cliSession],
      )
    insert('again', 'conv-1')
    insert('lost', null)
    shell.answers.set('resume_terminal_agent', { ok: 'pty-9' })
    const wrapper = await mountPanel({ scanFirst: true })
    const { useWorkstreamStore } = await import('../../stores/workstreams/workstreams')
    const workstreams = useWorkstreamStore()
    // Left paused for the panel: the load would resume it by itself.
    ;(await import('../../stores/settings')).useSettingsStore().autoResumeTerminals = false
    await workstreams.load()
    await flushPromises()
    expect(wrapper.find('[data-workstream-id="lost"]').text()).toContain('paused')
    expect(wrapper.find('[data-workstream-id="lost"] [data-action="resume"]').exists()).toBe(false)
    await wrapper.find('[data-workstream-id="again"] [data-action="resume"]').trigger('click')
    await flushPromises()
    expect(shell.invoke.mock.calls.find(([n]) => n === 'resume_terminal_agent')?.[1]).toMatchObject({
      workstreamId: 'again',
      cliSessionId: 'conv-1',
    })
    expect((await import('../../stores/workstreams/workstreamPanels')).useWorkstreamPanelsStore().activePanel).toEqual({
      type: 'workstream',
      id: 'again',
    })
    // Running again, it is listed as a process and no longer as paused.
    expect(wrapper.find('[data-section="processes"] [data-process-id="again"]').exists()).toBe(true)
    expect(wrapper.find('[data-section="inactive"] [data-workstream-id="again"]').exists()).toBe(false)
  })

  it('asks before removing anything that may hold work; the question lapses after 4 seconds', async () => {
    const wrapper = await mountPanel({ scanFirst: true })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const worktree = () => wrapper.find('[data-worktree="messy"]')
    expect(worktree().text()).toContain('(has changes)')
    expect(worktree().text()).toContain('1.5 KB')
    await worktree().find('[data-action="remove-anyway"]').trigger('click')
    expect(worktree().find('[data-action="confirm"]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(4_001)
    expect(worktree().find('[data-action="confirm"]').exists()).toBe(false)

    const branch = () => wrapper.find('[data-branch="velquist/idea"]')
    expect(branch().find('[data-field="ahead"]').text()).toBe('ahead unknown')
    // Nothing here is safe to take in bulk.
    expect(wrapper.find('[data-action="clean-all-safe"]').exists()).toBe(false)
    await branch().find('[data-action="delete"]').trigger('click')
    expect(calls('git_delete_branch')).toEqual([])
    shell.answers.set('git_delete_branch', { err: "error: branch 'velquist/idea' not found" })
    await branch().find('[data-action="confirm"]').trigger('click')
    await flushPromises()
    const { useToasts } = await import('../../composables/useToasts')
    expect(useToasts().toasts.map((t) => `${t.title}: ${t.message}`)).toContain(
      "Could not delete velquist/idea: error: branch 'velquist/idea' not found",
    )
    expect(branch().exists()).toBe(true)
    // The reason stays on the row itself.
    expect(branch().find('[data-field="failure"]').text()).toBe("error: branch 'velquist/idea' not found")
  })
})
