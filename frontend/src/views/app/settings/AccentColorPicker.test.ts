import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { accentShades } from '../../../lib/accentShades'
import { useAppearance } from '../../../composables/useAppearance'
import { useSettingsStore } from '../../../stores/settings'
import AccentColorPicker from './AccentColorPicker.vue'

afterEach(() => document.documentElement.removeAttribute('style'))

function mountPicker() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(AccentColorPicker, { global: { plugins: [pinia] } })
  return { wrapper, settings: useSettingsStore() }
}

const selected = (wrapper: ReturnType<typeof mountPicker>['wrapper']) =>
  wrapper
    .findAll('[data-accent]')
    .filter((b) => b.attributes('aria-pressed') === 'true')
    .map((b) => b.attributes('title'))

describe('the accent picker', () => {
  it('applies a preset and marks exactly that swatch', async () => {
    const { wrapper, settings } = mountPicker()
    expect(selected(wrapper)).toEqual(['Steel Blue'])
    expect(wrapper.find('[data-testid="custom-accent-editor"]').exists()).toBe(false)
    await wrapper.get('[data-accent="#2ea89e"]').trigger('click')
    expect(settings.accentColor).toBe('#2ea89e')
    expect(selected(wrapper)).toEqual(['Teal'])
    const shown = accentShades('#2ea89e', useAppearance().resolvedTheme.value).accent
    expect(document.documentElement.style.getPropertyValue('--velquist-accent')).toBe(shown)
  })

  it('applies typed text only when complete, compares presets by exact text, keeps the editor open', async () => {
    const { wrapper, settings } = mountPicker()
    await wrapper.get('[data-testid="custom-accent"]').trigger('click')
    const text = wrapper.get('[data-testid="custom-accent-text"]')

    await text.setValue('#12345')
    expect(settings.accentColor).toBe('#4a90d9')
    expect((text.element as HTMLInputElement).value).toBe('#12345')
    await text.setValue('#12345a')
    expect(settings.accentColor).toBe('#12345a')

    await text.setValue('#4A90D9')
    expect(settings.accentColor).toBe('#4A90D9')
    await nextTick()
    expect(selected(wrapper)).toEqual([])
    // Closing the toggle keeps the editor: the accent is not a preset.
    await wrapper.get('[data-testid="custom-accent"]').trigger('click')
    expect(wrapper.find('[data-testid="custom-accent-editor"]').exists()).toBe(true)
  })
})
