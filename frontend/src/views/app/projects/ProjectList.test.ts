import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { sqliteShellPerTest, type SqliteShell } from '../../../shell/testing/sqliteShell'
import { freshStores } from '../../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => (shell = installed))

// The first compile of the component is slow on a busy machine; keep it out of the first test's time.
beforeAll(() => import('./ProjectList.vue'), 60_000)

/** Group G holds alpha; beta and gamma are ungrouped; group E is empty. */
async function mountList() {
  for (const [id, name] of [
    ['a', 'alpha'],
    ['b', 'beta'],
    ['c', 'gamma'],
  ]) {
    shell.query('INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', [id, name, `/r/${id}`])
  }
  shell.query("INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('G', 'Shops', 0, 1, 1)")
  shell.query("INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('E', 'Empty', 1, 1, 1)")
  shell.query("INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ('G', 'a', 0)")
  const stores = await freshStores()
  await Promise.all([stores.projects.load(), stores.groups.load()])
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/projects', component: { template: '<div />' } },
      { path: '/projects/:id', component: { template: '<div />' } },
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
    await wrapper.get('[data-action="confirm-remove"]').trigger('click')
    await flushPromises()
    expect(rows()).toEqual(['b', 'c'])
    expect(router.currentRoute.value.fullPath).toBe('/projects/b')
    expect(wrapper.text()).not.toContain('Remove project?')

    for (const id of ['b', 'c']) {
      await wrapper.get(`[data-project-id="${id}"] [data-action="remove"]`).trigger('click')
      await wrapper.get('[data-action="confirm-remove"]').trigger('click')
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
})
