import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell } from './shell/testing/fakeShell'

const loadApp = async () => (await freshImport(() => import('./App.vue'))).default

afterEach(removeFakeShell)

describe('the start page', () => {
  it('shows each path of the bridge inside the desktop shell', async () => {
    const fake = installFakeShell()
    fake.answers.set('health_check', { ok: { version: '0.1.9', platform: 'linux', plugins_loaded: [] } })
    fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
    fake.answers.set('plugin:sql|select', { ok: [{ name: 'identities' }, { name: 'projects' }] })
    fake.answers.set('probe_missing_command', { err: 'Command probe_missing_command not found' })
    fake.answers.set('plugin:dialog|open', { ok: '/home/me/repo' })

    const wrapper = mount(await loadApp())
    await flushPromises()
    const text = (id: string) => wrapper.get(`[data-testid="${id}"]`).text()

    expect(text('version')).toBe('0.1.9')
    expect(text('platform')).toBe('linux')
    expect(wrapper.findAll('[data-testid="tables"] li').map((li) => li.text())).toEqual(['identities', 'projects'])
    expect(text('error')).toBe('Command probe_missing_command not found')

    fake.emit('app-probe', { n: 1 })
    await flushPromises()
    expect(text('last-event')).toBe('{"n":1}')

    await wrapper.get('[data-testid="pick-folder"]').trigger('click')
    await flushPromises()
    expect(fake.invoke).toHaveBeenCalledWith('plugin:dialog|open', { directory: true })
    expect(text('picked')).toBe('/home/me/repo')

    expect(fake.listeners('app-probe')).toBe(1)
    wrapper.unmount()
    expect(fake.listeners('app-probe')).toBe(0)
  })

  it('shows a failing database load instead of an empty list', async () => {
    const fake = installFakeShell()
    fake.answers.set('plugin:sql|load', { err: 'migration 22 was previously applied but is missing in the resolved migrations' })
    const wrapper = mount(await loadApp())
    await flushPromises()
    expect(wrapper.get('[data-testid="tables-error"]').text()).toContain('migration 22')
    expect(wrapper.find('[data-testid="tables"]').exists()).toBe(false)
  })

  it('renders in a plain browser with nothing sent', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = mount(await loadApp())
    await flushPromises()
    expect(wrapper.get('[data-testid="mode"]').text()).toBe('plain browser')
    expect(wrapper.findAll('[data-testid="tables"] li')).toHaveLength(0)
    expect(wrapper.get('[data-testid="error"]').text()).toBe('—')
  })
})
