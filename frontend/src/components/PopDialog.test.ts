import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import PopDialog from './PopDialog.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

function mountDialog(attrs: Record<string, unknown> = {}) {
  const wrapper = mount(PopDialog, {
    attachTo: document.body,
    props: { open: true, testid: 'pop', ...attrs },
    slots: { default: '<button type="button" data-inside>inside</button>' },
  })
  const backdrop = () => document.querySelector<HTMLElement>('[data-testid="pop"]')
  const card = () => document.querySelector<HTMLElement>('[role="dialog"]')
  return { wrapper, backdrop, card }
}

describe('PopDialog', () => {
  it('asks to close on a click beside the card and on Escape, not on a click inside it', async () => {
    const { wrapper, backdrop } = mountDialog()
    document.querySelector<HTMLElement>('[data-inside]')!.click()
    expect(wrapper.emitted('close')).toBeUndefined()
    backdrop()!.click()
    document
      .querySelector('[data-inside]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  it('puts its attributes on the card and shows nothing while closed', async () => {
    const { wrapper, backdrop, card } = mountDialog({ 'aria-label': 'Quick launch', class: 'max-w-md' })
    expect(card()!.getAttribute('aria-label')).toBe('Quick launch')
    expect(card()!.getAttribute('aria-modal')).toBe('true')
    expect(card()!.classList).toContain('max-w-md')
    expect(backdrop()!.getAttribute('aria-label')).toBeNull()
    await wrapper.setProps({ open: false })
    expect(backdrop()).toBeNull()
  })

  it.each([
    [true, true],
    [false, false],
  ])('with focusCard %s focuses the card: %s', (focusCard, focused) => {
    const { card } = mountDialog({ focusCard, tabindex: '-1' })
    expect(document.activeElement === card()).toBe(focused)
  })
})
