import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ResourceScan } from '../../shell/answers'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../../stores/testing/storeHarness'

const SCAN: ResourceScan = {
  orphanWorktrees: [{ dirName: 'messy', path: '/r/shop/.velquist/worktrees/messy', sizeBytes: 1536, isDirty: true, lastModified: 0 }],
  orphanBranches: [{ name: 'velquist/idea', aheadCount: null, lastCommitMsg: 'half an idea', lastCommitDate: '' }],
  staleFiles: [],
  autoCleanedCount: 0,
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
  })
})
