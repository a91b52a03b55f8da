import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, removeFakeShell } from '../../shell/testing/fakeShell'

afterEach(removeFakeShell)

const cli = (name: string, available: boolean, version: string | null = null) => ({
  name,
  available,
  version,
  path: available ? `/usr/bin/${name}` : null,
})

async function mountPanel(answers: Record<string, { ok?: unknown; err?: unknown }>) {
  const shell = installFakeShell()
  for (const [name, answer] of Object.entries(answers)) shell.answers.set(name, answer)
  vi.resetModules()
  const { default: CliStatusPanel } = await import('./CliStatusPanel.vue')
  const wrapper = mount(CliStatusPanel)
  await flushPromises()
  return { shell, wrapper }
}
const rows = (wrapper: Awaited<ReturnType<typeof mountPanel>>['wrapper']) =>
  wrapper.findAll('li').map((li) => li.text())

describe('the agent CLI panel', () => {
  it('shows versions, "installed" without one, and installs a missing CLI, then shows the new list', async () => {
    const { shell, wrapper } = await mountPanel({
      detect_clis: {
        ok: [cli('claude', true, '2.1.0'), cli('codex', true), cli('cursor', false), cli('opencode', false)],
      },
      install_cli: { ok: { success: true, error: null } },
    })
    expect(rows(wrapper)).toEqual(['Claude2.1.0', 'Codexinstalled', 'CursorInstall', 'OpenCodeInstall'])
    shell.answers.set('detect_clis', {
      ok: [cli('claude', true, '2.1.0'), cli('codex', true), cli('cursor', true, '1.0'), cli('opencode', false)],
    })
    let finish!: (value: unknown) => void
    const answer = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation((name, args) =>
      name === 'install_cli' ? new Promise((r) => (finish = r)) : answer(name, args),
    )
    await wrapper.get('[data-cli="cursor"] button').trigger('click')
    expect(wrapper.get('[data-cli="cursor"] button').text()).toBe('Installing...')
    expect(wrapper.get('[data-cli="opencode"] button').attributes('disabled')).toBeDefined()
    finish({ success: true, error: null })
    await flushPromises()
    expect(shell.invoke.mock.calls.filter(([n]) => n === 'install_cli').map(([, a]) => a)).toEqual([{ name: 'cursor' }])
    expect(rows(wrapper)).toEqual(['Claude2.1.0', 'Codexinstalled', 'Cursor1.0', 'OpenCodeInstall'])
  })

  it.each([
    ['its own error', { ok: { success: false, error: 'npm ERR! code EACCES' } }, 'npm ERR! code EACCES'],
    ['"Install failed" without one', { ok: { success: false, error: null } }, 'Install failed'],
    ['the failure of the call', { err: 'install_cli is not available yet' }, 'install_cli is not available yet'],
  ])('a failed install shows %s', async (_, answer, message) => {
    const { wrapper } = await mountPanel({ detect_clis: { ok: [cli('opencode', false)] }, install_cli: answer })
    await wrapper.get('[data-cli="opencode"] button').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="cli-install-error"]').text()).toBe(message)
    expect(wrapper.get('[data-cli="opencode"] button').text()).toBe('Install')
  })
})
