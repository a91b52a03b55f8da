import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, removeFakeShell } from '../../shell/testing/fakeShell'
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

describe("a terminal workstream's panel", () => {
  it('sends the keys typed before the session is known once it is, in order, then types straight through', async () => {
    const shell = installFakeShell()
    await freshPinia()
    const panels = (await import('../../stores/workstreams/workstreamPanels')).useWorkstreamPanelsStore()
    const sessions = (await import('../../stores/workstreams/workstreamSessions')).useWorkstreamSessionsStore()
    panels.activePanel = { type: 'workstream', id: 'w' }
    await flushPromises()
    panels.viewMode = 'terminal'
    const { default: TerminalPanel } = await import('./TerminalPanel.vue')
    mount(TerminalPanel, { props: { workstreamId: 'w', mode: 'terminal' } })
    await flushPromises()
    const writes = () => shell.invoke.mock.calls.filter(([name]) => name === 'pty_write').map(([, args]) => args)

    fakeTerminal.typed!('fix the')
    fakeTerminal.typed!(' cart\r')
    await flushPromises()
    expect(writes()).toEqual([])

    sessions.ptySessionByWorkstream = { w: 'pty-1' }
    await flushPromises()
    fakeTerminal.typed!('y')
    await flushPromises()
    expect(writes()).toEqual([
      { sessionId: 'pty-1', data: 'fix the cart\r' },
      { sessionId: 'pty-1', data: 'y' },
    ])
  })
})
