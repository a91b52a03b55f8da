import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it } from 'vitest'
import type ProjectGroupView from './ProjectGroup.vue'

let ProjectGroup: typeof ProjectGroupView
beforeAll(async () => {
  ProjectGroup = (await import('./ProjectGroup.vue')).default
}, 60_000)

function mountHeader() {
  return mount(ProjectGroup, {
    props: {
      group: { id: 'g', name: 'Shops', color: null, sortOrder: 0 },
      collapsed: false,
      dragging: false,
      dropTarget: false,
      empty: true,
    },
    attachTo: document.body,
    global: { stubs: { teleport: true } },
  })
}

describe('ProjectGroup', () => {
  it.each([
    ['Enter with a new name renames to the trimmed text', '  Stores  ', 'enter', [['Stores']]],
    ['leaving the field renames too', 'Stores', 'blur', [['Stores']]],
    ['a blank name renames nothing', '   ', 'enter', undefined],
    ['the same name renames nothing', 'Shops', 'enter', undefined],
    ['Escape cancels', 'Stores', 'escape', undefined],
  ] as const)('%s', async (_, typed, finish, renamed) => {
    const wrapper = mountHeader()
    await wrapper.get('[data-role="name"]').trigger('dblclick')
    const input = wrapper.get('input')
    expect((input.element as HTMLInputElement).value).toBe('Shops')
    await input.setValue(typed)
    if (finish === 'blur') await input.trigger('blur')
    else await input.trigger('keydown', { key: finish === 'enter' ? 'Enter' : 'Escape' })
    expect(wrapper.emitted('rename')).toEqual(renamed)
    expect(wrapper.find('input').exists()).toBe(false)
    wrapper.unmount()
  })

  it('a right click offers Rename and Delete; Delete deletes at once', async () => {
    const wrapper = mountHeader()
    await wrapper.get('[data-group-id="g"]').trigger('contextmenu', { clientX: 10, clientY: 20 })
    const items = wrapper.findAll('[role="menuitem"]')
    expect(items.map((i) => i.text())).toEqual(['Rename', 'Delete'])
    await items[1]!.trigger('click')
    expect(wrapper.emitted('delete')).toHaveLength(1)
    expect(wrapper.find('[role="menu"]').exists()).toBe(false)
    expect(wrapper.text()).toContain('Drag projects here')
    wrapper.unmount()
  })

  it.each([
    ['the Menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('%s opens the menu with its first item focused; Escape gives the focus back', async (_, press) => {
    const wrapper = mountHeader()
    const header = wrapper.get('[data-group-id="g"]')
    ;(header.element as HTMLElement).focus()
    await header.trigger('keydown', press)
    await flushPromises()
    expect(document.activeElement?.textContent?.trim()).toBe('Rename')
    await wrapper.get('[role="menu"]').trigger('keydown', { key: 'ArrowDown' })
    expect(document.activeElement?.textContent?.trim()).toBe('Delete')
    await wrapper.get('[role="menu"]').trigger('keydown', { key: 'Escape' })
    expect(wrapper.find('[role="menu"]').exists()).toBe(false)
    expect(document.activeElement).toBe(header.element)
    wrapper.unmount()
  })

  it('Enter and Space fold the group; keys typed into the name field do not', async () => {
    const wrapper = mountHeader()
    const header = wrapper.get('[data-group-id="g"]')
    await header.trigger('keydown', { key: 'Enter' })
    await header.trigger('keydown', { key: ' ' })
    expect(wrapper.emitted('toggleCollapse')).toHaveLength(2)
    await wrapper.get('[data-role="name"]').trigger('dblclick')
    await wrapper.get('input').trigger('keydown', { key: ' ' })
    expect(wrapper.emitted('toggleCollapse')).toHaveLength(2)
    wrapper.unmount()
  })
})
