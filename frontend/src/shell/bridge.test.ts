import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell } from './testing/fakeShell'

const loadBridge = () => freshImport(() => import('./bridge'))

afterEach(removeFakeShell)

describe('outside the desktop shell', () => {
  it('skips a command with one warning that names it and resolves to undefined', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = await loadBridge()
    expect(bridge.inDesktopShell).toBe(false)
    await expect(bridge.invokeCommand('git_pull_main', { projectPath: '/r' })).resolves.toBeUndefined()
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0]?.[0])).toMatch(/git_pull_main.*not running in the desktop shell/)
  })

  it('subscribes to nothing: the handler never runs and unlisten does nothing', async () => {
    const bridge = await loadBridge()
    const handler = vi.fn()
    const unlisten = await bridge.listenEvent('pty-output', handler)
    expect(unlisten).toBeTypeOf('function')
    expect(() => unlisten()).not.toThrow()
    expect(handler).not.toHaveBeenCalled()
  })

  it('decides once at load: a shell object added later is not used', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = await loadBridge()
    const fake = installFakeShell()
    await expect(bridge.invokeCommand('health_check')).resolves.toBeUndefined()
    expect(fake.invoke).not.toHaveBeenCalled()
  })
})

describe('inside the desktop shell', () => {
  it('sends the name and the argument object, an empty object when none is given', async () => {
    const fake = installFakeShell()
    fake.answers.set('health_check', { ok: { version: '0.1.9' } })
    const bridge = await loadBridge()
    expect(bridge.inDesktopShell).toBe(true)
    await expect(bridge.invokeCommand('health_check')).resolves.toEqual({ version: '0.1.9' })
    await bridge.invokeCommand('git_stage_all', { worktreePath: '/w' })
    expect(fake.invoke.mock.calls).toEqual([
      ['health_check', {}],
      ['git_stage_all', { worktreePath: '/w' }],
    ])
  })

  it('passes a rejection through unchanged', async () => {
    const fake = installFakeShell()
    fake.answers.set('git_stage_file', { err: 'Worktree path does not exist: /gone' })
    const bridge = await loadBridge()
    await expect(bridge.invokeCommand('git_stage_file', {})).rejects.toBe('Worktree path does not exist: /gone')
  })

  it('hands the handler the payload alone until unsubscribed', async () => {
    const fake = installFakeShell()
    const bridge = await loadBridge()
    const seen: unknown[] = []
    const unlisten = await bridge.listenEvent('pty-exit', (payload) => seen.push(payload))
    fake.emit('pty-exit', { sessionId: 's1', exitCode: 0 })
    fake.emit('pty-output', { sessionId: 's1', data: '' })
    unlisten()
    fake.emit('pty-exit', { sessionId: 's2', exitCode: 1 })
    expect(seen).toEqual([{ sessionId: 's1', exitCode: 0 }])
  })

  it('rejects when the subscription itself fails', async () => {
    const fake = installFakeShell()
    fake.listen.mockRejectedValueOnce('event bridge closed')
    const bridge = await loadBridge()
    await expect(bridge.listenEvent('checkpoint', () => {})).rejects.toBe('event bridge closed')
  })
})
