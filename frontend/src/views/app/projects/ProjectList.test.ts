import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { sqliteShellPerTest, type SqliteShell } from '../../../shell/testing/sqliteShell'
import { freshStores } from '../../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => (shell = installed))

// The first compile of the component is slow on a busy machine; keep it out of the first test's time.
beforeAll(() => import('./ProjectList.vue'), 60_000)

/** Group G holds alpha; beta and gamma are ungrouped; group E is empty. */
async function mountList({ groupsLoaded = true } = {}) {
  for (const [id, name] of [
    ['a', 'alpha'],
    ['b', 'beta'],
    ['c', 'gamma'],
  ]) {
    shell.query('INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', [
      id,
      name,
      `/r/${id}`,
    ])
  }
  shell.query(
    "INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('G', 'Shops', 0, 1, 1)",
  )
  shell.query(
    "INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('E', 'Empty', 1, 1, 1)",
  )
  shell.query("INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ('G', 'a', 0)")
  const stores = await freshStores()
  await Promise.all([stores.projects.load(), groupsLoaded ? stores.groups.load() : null])
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/projects', component: { template: '<div />' } },
      { path: '/projects/:id', component: { template: '<div />' } },
      { path: '/scratch', component: { template: '<div />' } },
      { path: '/settings', component: { template: '<div />' } },
    ],
  })
  await router.push('/projects')
  const ProjectList = (await import('./ProjectList.vue')).default
  const wrapper = mount(ProjectList, { global: { plugins: [router], stubs: { teleport: true } } })
  await flushPromises()
  const rows = () => wrapper.findAll('[data-project-id]').map((row) => row.attributes('data-project-id'))
  return { wrapper, stores, router, rows }
}

describe('ProjectList', () => {
  it('shows groups in order with their projects, then the ungrouped ones; a collapsed group hides its projects', async () => {
    const { wrapper, stores, rows } = await mountList()
    expect(wrapper.findAll('[data-group-id]').map((h) => h.text())).toEqual(['⋮⋮▾Shops', '⋮⋮▾Empty'])
    expect(rows()).toEqual(['a', 'b', 'c'])
    expect(wrapper.text()).toContain('Drag projects here')

    await wrapper.get('[data-group-id="G"]').trigger('click')
    await flushPromises()
    expect(stores.settings.collapsedGroups).toEqual(['G'])
    expect(rows()).toEqual(['b', 'c'])
    expect(wrapper.get('[data-group-id="G"] [data-role="chevron"]').classes()).toContain('-rotate-90')
  })

  it('lists no project as ungrouped before the groups are in', async () => {
    const { stores, rows } = await mountList({ groupsLoaded: false })
    expect(rows()).toEqual([])
    await stores.groups.load()
    await flushPromises()
    expect(rows()).toEqual(['a', 'b', 'c'])
  })

  it('selecting a project makes it active and opens it', async () => {
    const { wrapper, stores, router } = await mountList()
    await wrapper.get('[data-project-id="b"]').trigger('click')
    await flushPromises()
    expect(stores.projects.activeProjectId).toBe('b')
    expect(router.currentRoute.value.fullPath).toBe('/projects/b')
  })

  it('removing the active project after confirming opens the first one left, the last one goes to /projects', async () => {
    const { wrapper, stores, router, rows } = await mountList()
    await wrapper.get('[data-project-id="a"]').trigger('click')
    await flushPromises()

    await wrapper.get('[data-project-id="a"] [data-action="remove"]').trigger('click')
    expect(wrapper.text()).toContain('Remove project?')
    await wrapper.get('[data-testid="remove-project-backdrop"] [data-action="confirm"]').trigger('click')
    await flushPromises()
    expect(rows()).toEqual(['b', 'c'])
    expect(router.currentRoute.value.fullPath).toBe('/projects/b')
    expect(wrapper.text()).not.toContain('Remove project?')

    for (const id of ['b', 'c']) {
      await wrapper.get(`[data-project-id="${id}"] [data-action="remove"]`).trigger('click')
      await wrapper.get('[data-testid="remove-project-backdrop"] [data-action="confirm"]').trigger('click')
      await flushPromises()
    }
    expect(stores.projects.projects).toEqual([])
    expect(router.currentRoute.value.fullPath).toBe('/projects')
  })

  it('the backdrop cancels a removal', async () => {
    const { wrapper, rows } = await mountList()
    await wrapper.get('[data-project-id="b"] [data-action="remove"]').trigger('click')
    await wrapper.get('[data-testid="remove-project-backdrop"]').trigger('click')
    await flushPromises()
    expect(wrapper.text()).not.toContain('Remove project?')
    expect(rows()).toEqual(['a', 'b', 'c'])
  })

  it('a project dragged onto a group header joins that group; a group never drops onto a project', async () => {
    const { wrapper, stores } = await mountList()
    await wrapper.get('[data-group-id="E"]').trigger('dragstart')
    await wrapper.get('[data-project-id="b"]').trigger('dragover')
    expect(wrapper.find('[data-role="drop-bar"]').exists()).toBe(false)
    await wrapper.get('[data-project-id="b"]').trigger('dragend')

    await wrapper.get('[data-project-id="b"]').trigger('dragstart')
    // happy-dom lays nothing out: the pointer is taken as the middle of the header ("on").
    await wrapper.get('[data-group-id="E"]').trigger('dragover')
    expect(wrapper.get('[data-group-id="E"]').classes()).toContain('ring-1')
    await wrapper.get('[data-group-id="E"]').trigger('drop')
    await flushPromises()
    expect(stores.groups.getProjectsInGroup('E').map((p) => p.id)).toEqual(['b'])
    expect(wrapper.findAll('[data-project-id]').map((r) => r.attributes('data-project-id'))).toEqual(['a', 'b', 'c'])
  })

  it.each([
    ['in a group', 'a'],
    ['ungrouped', 'b'],
  ])('a dragged project is dimmed and the bar is drawn beside the project it is over, %s', async (_, target) => {
    const { wrapper } = await mountList()
    await wrapper.get('[data-project-id="c"]').trigger('dragstart')
    expect(wrapper.get('[data-project-id="c"]').classes()).toContain('opacity-50')
    // happy-dom lays nothing out: the pointer is taken as the middle of the row ("after").
    await wrapper.get(`[data-project-id="${target}"]`).trigger('dragover')
    const bars = wrapper.findAll('[data-role="drop-bar"]')
    expect(bars).toHaveLength(1)
    expect(wrapper.get(`[data-project-id="${target}"]`).element.nextElementSibling).toBe(bars[0]!.element)
    await wrapper.get('[data-project-id="c"]').trigger('dragend')
    expect(wrapper.get('[data-project-id="c"]').classes()).not.toContain('opacity-50')
  })

  it('removing the active project opens the next one and expands its collapsed group, so it shows highlighted', async () => {
    const { wrapper, stores, router } = await mountList()
    await wrapper.get('[data-group-id="G"]').trigger('click')
    await wrapper.get('[data-project-id="b"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-project-id="b"] [data-action="remove"]').trigger('click')
    await wrapper.get('[data-testid="remove-project-backdrop"] [data-action="confirm"]').trigger('click')
    await flushPromises()
    // alpha comes first by name; it lives in the collapsed group Shops.
    expect(router.currentRoute.value.fullPath).toBe('/projects/a')
    expect(stores.settings.collapsedGroups).toEqual([])
    expect(wrapper.get('[data-project-id="a"]').attributes('aria-current')).toBe('page')
  })

  it('a failed removal is shown, not only logged, and nothing moves', async () => {
    const { wrapper, stores, rows } = await mountList()
    const { useToasts } = await import('../../../composables/useToasts')
    const failing = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation((name, args) =>
      name === 'plugin:sql|execute' && String((args as { query?: string }).query).startsWith('DELETE FROM projects')
        ? Promise.reject('database is locked')
        : failing(name, args),
    )
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await wrapper.get('[data-project-id="b"] [data-action="remove"]').trigger('click')
    await wrapper.get('[data-testid="remove-project-backdrop"] [data-action="confirm"]').trigger('click')
    await flushPromises()
    expect(useToasts().toasts.at(-1)).toMatchObject({
      kind: 'error',
      title: 'Could not remove beta',
      message: 'database is locked',
    })
    expect(rows()).toEqual(['a', 'b', 'c'])
    expect(stores.projects.projects).toHaveLength(3)
    warn.mockRestore()
  })

  it.each(['/scratch', '/settings'])('on %s no project row stays highlighted', async (path) => {
    const { wrapper, router } = await mountList()
    await wrapper.get('[data-project-id="b"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-project-id="b"]').attributes('aria-current')).toBe('page')
    await router.push(path)
    await flushPromises()
    expect(wrapper.findAll('[aria-current]')).toHaveLength(0)
    expect(wrapper.get('[data-project-id="b"]').classes()).not.toContain('bg-accent-muted')
  })

  describe('from the keyboard', () => {
    it('rows and headers are in the tab order; Enter opens a project and folds a group', async () => {
      const { wrapper, stores, router } = await mountList()
      for (const target of wrapper.findAll('[data-project-id], [data-group-id]')) {
        expect(target.attributes('tabindex')).toBe('0')
      }
      await wrapper.get('[data-project-id="c"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(router.currentRoute.value.fullPath).toBe('/projects/c')
      await wrapper.get('[data-group-id="G"]').trigger('keydown', { key: 'Enter' })
      expect(stores.settings.collapsedGroups).toEqual(['G'])
      expect(wrapper.get('[data-group-id="G"]').attributes('aria-expanded')).toBe('false')
    })

    it('Delete on a row asks to remove it; the × is shown while the row holds the focus', async () => {
      const { wrapper } = await mountList()
      expect(wrapper.get('[data-project-id="b"] [data-action="remove"]').classes()).toContain(
        'group-focus-within/item:flex',
      )
      await wrapper.get('[data-project-id="b"]').trigger('keydown', { key: 'Delete' })
      expect(wrapper.text()).toContain('Remove project?')
    })
  })
})
