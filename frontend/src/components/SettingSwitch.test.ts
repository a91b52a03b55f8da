import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, removeFakeShell } from '../shell/testing/fakeShell'

afterEach(removeFakeShell)

const switches = {
  autoResume: () => import('../views/agents/AutoResumeToggle.vue'),
  errorMonitor: () => import('../views/terminals/ErrorMonitorToggle.vue'),
}

async function mountSwitch(which: keyof typeof switches) {
  const fake = installFakeShell()
  // Fresh modules, so the bridge sees the fake shell.
  vi.resetModules()
  const { createPinia } = await import('pinia')
  const { default: component } = await switches[which]()
  const wrapper = mount(component, { global: { plugins: [createPinia()] } })
  const stored = () =>
    fake.invoke.mock.calls
      .filter(([name]) => name === 'plugin:store|set')
      .map(([, args]) => (args as { value: Record<string, unknown> }).value)
  return { fake, wrapper, stored }
}

describe('the settings switches', () => {
  it.each([
    ['autoResume', 'autoResumeTerminals', true],
    ['errorMonitor', 'errorMonitoringEnabled', false],
  ] as const)('%s shows its value and stores the flipped one', async (which, key, initial) => {
    const { wrapper, stored } = await mountSwitch(which)
    const button = wrapper.get('[role="switch"]')
    expect(button.attributes('aria-checked')).toBe(String(initial))
    await button.trigger('click')
    await flushPromises()
    expect(button.attributes('aria-checked')).toBe(String(!initial))
    expect(stored().at(-1)?.[key]).toBe(!initial)
  })

  it('tells the back end when error monitoring changes', async () => {
    const { fake, wrapper } = await mountSwitch('errorMonitor')
    await wrapper.get('[role="switch"]').trigger('click')
    await flushPromises()
    const calls = fake.invoke.mock.calls.filter(([name]) => name === 'set_error_monitoring')
    expect(calls.map(([, args]) => args)).toEqual([{ enabled: true }])
  })
})
