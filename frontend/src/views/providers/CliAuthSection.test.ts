import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, removeFakeShell, type FakeShell } from '../../shell/testing/fakeShell'
import { freshPinia } from '../../stores/testing/storeHarness'
import { fakeTerminal } from '../../components/terminal/testing/fakeTerminalWidget'

vi.mock(
  '../../components/terminal/useTerminalWidget',
  () => import('../../components/terminal/testing/fakeTerminalWidget'),
)

afterEach(() => {
  removeFakeShell()
  fakeTerminal.reset()
})

const b64 = (text: string) => btoa(text)
const calls = (shell: FakeShell, name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

async function mountSection(login: { ok?: unknown; err?: unknown }) {
  const shell = installFakeShell()
  shell.answers.set('detect_opencode_login', login)
  shell.answers.set('plugin:path|resolve_directory', { ok: '/home/dev' })
  await freshPinia()
  const { useModelsStore } = await import('../../stores/models')
  const refreshAll = vi.spyOn(useModelsStore(), 'refreshAll').mockResolvedValue()
  const { default: CliAuthSection } = await import('./CliAuthSection.vue')
  const wrapper = mount(CliAuthSection)
  await flushPromises()
  return { shell, wrapper, refreshAll }
}
type Section = Awaited<ReturnType<typeof mountSection>>['wrapper']
const row = (wrapper: Section) => wrapper.get('[data-testid="cli-auth-row"]')
// The terminal's code loads on the first click: it is there once that has come in.
async function openSignIn(wrapper: Section) {
  await row(wrapper).get('button').trigger('click')
  await vi.waitFor(() => expect(wrapper.find('[data-testid="cli-auth-terminal"]').exists()).toBe(true))
  await flushPromises()
}

describe('the OpenCode sign-in section', () => {
  it.each([
    [
      'a login with email and provider',
      { ok: { detected: true, email: 'dev@acme.test', provider: 'anthropic' } },
      'OpenCodedev@acme.testanthropicAuthenticatedRe-configure',
      1,
    ],
    [
      'a login without email',
      { ok: { detected: true, email: null, provider: null } },
      'OpenCodeAuthenticatedRe-configure',
      1,
    ],
    ['no login', { ok: { detected: false, email: null, provider: null } }, 'OpenCodeNot set upSetup', 0],
    ['a failed check', { err: 'unreadable' }, 'OpenCodeNot set upSetup', 0],
  ])('shows %s', async (_, login, text, refreshes) => {
    const { wrapper, refreshAll } = await mountSection(login)
    expect(row(wrapper).text()).toBe(text)
    expect(refreshAll).toHaveBeenCalledTimes(refreshes)
  })

  it('runs "opencode auth login" in the terminal, replays early output of its own session only, and checks again when it ends', async () => {
    const { shell, wrapper } = await mountSection({ ok: { detected: false, email: null, provider: null } })
    let answerSpawn!: (id: string) => void
    const answer = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation((name, args) =>
      name === 'pty_spawn_command' ? new Promise((r) => (answerSpawn = r)) : answer(name, args),
    )

    await openSignIn(wrapper)
    shell.emit('pty-output', { sessionId: 'other', data: b64('not mine') })
    shell.emit('pty-output', { sessionId: 's1', data: b64('Select provider') })
    fakeTerminal.typed!('\r')
    answerSpawn('s1')
    await flushPromises()

    expect(calls(shell, 'pty_spawn_command')).toEqual([
      {
        sessionKey: 'opencode-auth',
        program: 'opencode',
        args: ['auth', 'login'],
        cwd: '/home/dev',
        cols: 100,
        rows: 30,
      },
    ])
    expect(fakeTerminal.written).toEqual(['Select provider'])
    expect(calls(shell, 'pty_write')).toEqual([{ sessionId: 's1', data: '\r' }])
    shell.emit('pty-output', { sessionId: 'other', data: b64('still not mine') })
    shell.emit('pty-output', { sessionId: 's1', data: b64(' done') })
    expect(fakeTerminal.written).toEqual(['Select provider', ' done'])

    shell.answers.set('detect_opencode_login', { ok: { detected: true, email: null, provider: 'openai' } })
    shell.emit('pty-exit', { sessionId: 's1', exitCode: 0 })
    await flushPromises()
    expect(row(wrapper).text()).toBe('OpenCodeopenaiAuthenticatedClose')
    expect(wrapper.find('[data-testid="cli-auth-terminal"]').exists()).toBe(true)

    // The program has ended; the kill of its session fails and is ignored.
    shell.answers.set('pty_kill', { err: 'PTY session not found: s1' })
    await row(wrapper).get('button').trigger('click')
    await flushPromises()
    expect(calls(shell, 'pty_kill')).toEqual([{ sessionId: 's1' }])
    expect(wrapper.find('[data-testid="cli-auth-terminal"]').exists()).toBe(false)
    expect(row(wrapper).text()).toBe('OpenCodeopenaiAuthenticatedRe-configure')
    expect(shell.listeners('pty-output') + shell.listeners('pty-exit')).toBe(0)
  })

  it('ends the sign-in session when the section goes away with the terminal open', async () => {
    const { shell, wrapper } = await mountSection({ ok: { detected: false, email: null, provider: null } })
    shell.answers.set('pty_spawn_command', { ok: 's2' })
    await openSignIn(wrapper)
    wrapper.unmount()
    await flushPromises()
    expect(calls(shell, 'pty_kill')).toEqual([{ sessionId: 's2' }])
  })

  it('keeps an empty terminal open when opencode cannot be started', async () => {
    const { shell, wrapper } = await mountSection({ ok: { detected: false, email: null, provider: null } })
    shell.answers.set('pty_spawn_command', { err: 'Failed to spawn: opencode not found' })
    await openSignIn(wrapper)
    expect(wrapper.find('[data-testid="cli-auth-terminal"]').exists()).toBe(true)
    expect(row(wrapper).get('button').text()).toBe('Close')
  })
})
