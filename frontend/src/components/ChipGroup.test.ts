import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ChipGroup from './ChipGroup.vue'

const choices = [
  { value: 'a', label: 'Alpha', title: 'The first' },
  { value: 'b', label: 'Beta', disabled: true },
  { value: null, label: 'Default', data: 'default' },
]

describe('the chip group', () => {
  it.each([
    ['radio', 'radiogroup', { role: 'radio', 'aria-checked': 'true' }, { role: 'radio', 'aria-checked': 'false' }],
    ['tab', 'tablist', { role: 'tab', 'aria-selected': 'true' }, { role: 'tab', 'aria-selected': 'false' }],
    ['toggle', 'group', { 'aria-pressed': 'true' }, { 'aria-pressed': 'false' }],
  ] as const)('as %s: the group is a %s and the chosen button says so', (kind, groupRole, chosen, other) => {
    const wrapper = mount(ChipGroup, {
      props: { choices, modelValue: 'a', kind, look: 'chip', label: 'Pick', marker: 'pick' },
    })
    expect(wrapper.attributes()).toMatchObject({ role: groupRole, 'aria-label': 'Pick' })
    const [first, second] = wrapper.findAll('button').map((b) => b.attributes())
    expect(first).toMatchObject({ ...chosen, 'data-pick': 'a', title: 'The first' })
    expect(second).toMatchObject({ ...other, 'data-pick': 'b', disabled: '' })
    if (kind === 'toggle') expect(first!.role).toBeUndefined()
  })

  it('a click offers its value, null included, and the slot follows the buttons', async () => {
    const wrapper = mount(ChipGroup, {
      props: { choices, modelValue: 'a', look: 'segment', marker: 'pick' },
      slots: { default: '<span data-testid="note">none yet</span>' },
    })
    await wrapper.find('[data-pick="default"]').trigger('click')
    await wrapper.find('[data-pick="a"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([[null], ['a']])
    expect(wrapper.element.lastElementChild?.getAttribute('data-testid')).toBe('note')
  })
})
