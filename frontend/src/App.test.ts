import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type Plugin } from 'vue'
import type { Router } from 'vue-router'
import { installFakeShell, removeFakeShell, type FakeShell } from './shell/testing/fakeShell'

// The frame's columns and overlays have their own tests; here they are markers.
const marker = (testid: string) => ({
  default: defineComponent({
    setup:
      (_, { slots }) =>
      () =>
        h('div', { 'data-testid': testid }, slots.canvas?.()),
  }),
})
vi.mock('./views/app/AppLayout.vue', () => marker('layout'))
vi.mock('./views/app/palette/CommandK.vue', () => marker('palette'))
vi.mock('./views/app/KeyboardShortcuts.vue', () => marker('shortcuts'))
vi.mock('./components/logo/VelquistLogo3D.vue', () => marker('logo'))

/** Mounts the app afresh; `withRouter` makes a router from the same fresh copy of vue-router. */
async function mountApp(withRouter?: (vueRouter: typeof import('vue-router')) => Plugin) {
  vi.resetModules()
  const { createPinia } = await import('pinia')
  const App = (await import('./App.vue')).default
  const plugins = withRouter ? [createPinia(), withRouter(await import('vue-router'))] : [createPinia()]
  return mount(App, { global: { plugins, stubs: { RouterView: true } } })
}

function answerStartup(fake: FakeShell) {
  fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
  fake.answers.set('plugin:store|get', { ok: { theme: 'light', accentColor: '#d94f4f' } })
}

afterEach(() => {
  removeFakeShell()
  document.documentElement.removeAttribute('data-theme')
})

// Each case loads the whole app afresh, which takes a while on a busy machine.
describe('the start-up gate', { timeout: 60_000 }, () => {
  it('opens at once in a plain browser', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = await mountApp()
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="startup"]').exists()).toBe(false)
    // The palette and the shortcuts dialog are there in every state.
    expect(wrapper.find('[data-testid="palette"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="shortcuts"]').exists()).toBe(true)
    // The gate waits for nothing: no health check or database load is even attempted.
    const skipped = warn.mock.calls.map(([line]) => String(line)).join('\n')
    expect(skipped).not.toMatch(/health_check|plugin:sql/)
  })

  it('shows only the logo until the back end, the database and the settings are in', async () => {
    const fake = installFakeShell()
    answerStartup(fake)
    let answerHealth!: (value: unknown) => void
    const original = fake.invoke.getMockImplementation()!
    fake.invoke.mockImplementation((name, args) =>
      name === 'health_check' ? new Promise((resolve) => (answerHealth = resolve)) : original(name, args),
    )
    const wrapper = await mountApp()
    await flushPromises()
    expect(wrapper.find('[data-testid="startup"] [data-testid="logo"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(false)
    // The settings were applied before the frame shows: no flash of the wrong theme.
    expect(document.documentElement.dataset.theme).toBe('light')
    expect(fake.invoke).toHaveBeenCalledWith('plugin:sql|load', { db: 'sqlite:velquist.db' })

    answerHealth({ version: '0.1.9', platform: 'linux', plugins_loaded: [] })
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="startup"]').exists()).toBe(false)
  })

  it('opens only after the router’s first navigation, so an address set while starting is kept', async () => {
    const fake = installFakeShell()
    answerStartup(fake)
    let loadRoute!: () => void
    const slow = new Promise<{ default: object }>(
      (resolve) => (loadRoute = () => resolve({ default: defineComponent({ render: () => null }) })),
    )
    const blank = defineComponent({ render: () => null })
    let router!: Router
    const wrapper = await mountApp(({ createRouter, createMemoryHistory }) => {
      router = createRouter({
        history: createMemoryHistory(),
        // The app's first navigation, to where the page was opened, waits for its view's code.
        routes: [
          { path: '/', component: () => slow },
          { path: '/projects/:id', component: blank },
        ],
      })
      return router
    })
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(false)

    loadRoute()
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
    // From here on the router follows the address.
    await router.push('/projects/p1')
    expect(router.currentRoute.value.fullPath).toBe('/projects/p1')
  })

  it('keeps the gate closed with the message when the database cannot be loaded, and retries', async () => {
    const fake = installFakeShell()
    answerStartup(fake)
    fake.answers.set('plugin:sql|load', { err: 'migration 3 was previously applied but has been modified' })
    const wrapper = await mountApp()
    await flushPromises()
    expect(wrapper.get('[data-testid="startup-error"]').text()).toContain('migration 3')
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(false)

    fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
    await wrapper.get('[data-testid="startup-error"] button').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
  })

  it('names a damaged database and starts with a new one only after setting it aside', async () => {
    const fake = installFakeShell()
    answerStartup(fake)
    const file = '/home/u/.config/com.velquist.app/velquist.db'
    fake.answers.set('plugin:sql|load', { err: `The database ${file} is damaged: database disk image is malformed` })
    const original = fake.invoke.getMockImplementation()!
    const asked: string[] = []
    fake.invoke.mockImplementation((name, args) => {
      if (name === 'plugin:sql|set_aside') {
        asked.push(`${name} ${JSON.stringify(args)}`)
        fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
        return Promise.resolve(`${file}.damaged-20261216-230000`)
      }
      return original(name, args)
    })
    const wrapper = await mountApp()
    await flushPromises()
    const gate = wrapper.get('[data-testid="startup-error"]')
    expect(gate.get('[data-testid="damaged-file"]').text()).toBe(file)
    expect(gate.text()).toContain('database disk image is malformed')
    await gate
      .findAll('button')
      .find((b) => b.text() === 'Try again')!
      .trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(false)
    expect(asked).toEqual([])

    await wrapper.get('[data-action="start-with-new-database"]').trigger('click')
    await flushPromises()
    expect(asked).toEqual(['plugin:sql|set_aside {"db":"sqlite:velquist.db"}'])
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
  })

  it('names a damaged settings file and starts from defaults only after moving it aside', async () => {
    const fake = installFakeShell()
    answerStartup(fake)
    fake.answers.set('plugin:store|load', { err: 'store settings.json is not a JSON object' })
    fake.answers.set('plugin:path|resolve_directory', { ok: '/home/u/.local/share/com.velquist.app' })
    const original = fake.invoke.getMockImplementation()!
    const order: string[] = []
    fake.invoke.mockImplementation((name, args) => {
      if (name === 'plugin:store|set_aside') {
        order.push(name)
        fake.answers.delete('plugin:store|load')
        fake.answers.set('plugin:store|get', { ok: null })
        return Promise.resolve('/home/u/.local/share/com.velquist.app/settings.json.damaged-20260101-000000')
      }
      if (name === 'plugin:store|load' || name === 'plugin:store|set' || name === 'plugin:store|save') order.push(name)
      return original(name, args)
    })
    const wrapper = await mountApp()
    await flushPromises()
    const gate = wrapper.get('[data-testid="startup-error"]')
    expect(gate.get('[data-testid="damaged-file"]').text()).toBe('/home/u/.local/share/com.velquist.app/settings.json')
    // "Try again" alone can never succeed: it finds the same file.
    await gate
      .findAll('button')
      .find((b) => b.text() === 'Try again')!
      .trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(false)

    await wrapper.get('[data-action="start-from-defaults"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="layout"]').exists()).toBe(true)
    // Moved before anything was written: the damaged file is never saved over.
    expect(order.filter((n) => n !== 'plugin:store|load')).toEqual(['plugin:store|set_aside'])
    expect(order.indexOf('plugin:store|set_aside')).toBeGreaterThan(0)
  })
})
