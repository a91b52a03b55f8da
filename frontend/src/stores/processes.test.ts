import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../shell/testing/fakeShell'
import { allErrorsText, badgeText, errorText } from '../views/terminals/devServerErrorText'
import { freshPinia } from './testing/storeHarness'

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
})

async function processesStore() {
  await freshPinia()
  const store = (await import('./processes')).useProcessesStore()
  await store.init()
  return store
}
const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)
const event = (projectId: string, eventType: string, port: number | null = null) =>
  shell.emit('dev-server-event', {
    projectId,
    eventType,
    content: '',
    port,
    url: port ? `http://localhost:${port}` : null,
  })
const error = (projectId: string, message: string, count = 1, severity = 'error') =>
  shell.emit('dev-server-error', { projectId, severity, message, count })

describe('a server’s life', () => {
  it('starting → running on "ready", with its page opened once per ready; two "stopped" close the preview once and clear the errors', async () => {
    const store = await processesStore()
    await store.toggleServer('w-12345678-x', 'npm run dev', '/r/wt', true)
    expect(store.getStatus('w-12345678-x')).toBe('starting')
    expect(store.hasAnyRunning).toBe(true)
    event('w-12345678-x', 'ready', 5173)
    await flushPromises()
    expect([store.getStatus('w-12345678-x'), store.getPort('w-12345678-x'), store.getUrl('w-12345678-x')]).toEqual([
      'running',
      5173,
      'http://localhost:5173',
    ])
    expect(calls('open_preview_window')).toEqual([
      { label: 'preview-w-123456', url: 'http://localhost:5173', title: 'Preview · :5173' },
    ])
    error('w-12345678-x', 'TypeError: x is undefined')
    event('w-12345678-x', 'stopped')
    event('w-12345678-x', 'stopped')
    expect(calls('close_preview_window')).toEqual([{ label: 'preview-w-123456' }])
    expect([store.getStatus('w-12345678-x'), store.getPort('w-12345678-x'), store.getErrors('w-12345678-x')]).toEqual([
      'stopped',
      undefined,
      [],
    ])
    expect(store.hasAnyRunning).toBe(false)
  })

  it('a project server opens its page in the browser; toggling while it starts stops it', async () => {
    const store = await processesStore()
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    expect(calls('stop_dev_server')).toEqual([{ projectId: 'p' }])
    event('p', 'ready', 3000)
    await flushPromises()
    expect(calls('plugin:opener|open_url')).toEqual([{ url: 'http://localhost:3000' }])
    expect(calls('open_preview_window')).toEqual([])
  })

  it('opens the page only once the server answers, and not at all when it stopped first', async () => {
    vi.useFakeTimers()
    const store = await processesStore()
    shell.answers.set('plugin:http|fetch_send', { err: 'Connection refused' })
    await store.toggleServer('w-12345678-x', 'npm run dev', '/r/wt', true)
    event('w-12345678-x', 'ready', 5173)
    await vi.advanceTimersByTimeAsync(1000)
    expect(calls('plugin:http|fetch').length).toBeGreaterThan(1)
    expect(calls('open_preview_window')).toEqual([])
    shell.answers.delete('plugin:http|fetch_send')
    await vi.advanceTimersByTimeAsync(250)
    expect(calls('open_preview_window')).toHaveLength(1)
    expect(calls('plugin:http|fetch')[0]).toEqual({
      clientConfig: { method: 'GET', url: 'http://localhost:5173', connectTimeout: 2000 },
    })

    shell.answers.set('plugin:http|fetch_send', { err: 'Connection refused' })
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    event('p', 'ready', 3000)
    await vi.advanceTimersByTimeAsync(500)
    event('p', 'stopped')
    shell.answers.delete('plugin:http|fetch_send')
    await vi.advanceTimersByTimeAsync(500)
    expect(calls('plugin:opener|open_url')).toEqual([])
    vi.useRealTimers()
  })

  it('a page that cannot be opened leaves its address in a notice', async () => {
    const store = await processesStore()
    shell.answers.set('plugin:opener|open_url', { err: 'no program to open files with' })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    event('p', 'ready', 3000)
    await flushPromises()
    const { shownToasts } = await import('./toasts')
    expect(shownToasts.map((t) => `${t.title} ${t.message}`)).toContain(
      'Dev server ready on :3000 Open http://localhost:3000',
    )
  })

  it('served to a browser, a ready page opens as a tab there, and a blocked tab leaves a notice', async () => {
    Object.assign(shell, { mode: 'serve' })
    const store = await processesStore()
    const open = vi
      .spyOn(window, 'open')
      .mockReturnValueOnce({ opener: {} } as Window)
      .mockReturnValueOnce(null)
    await store.toggleServer('w-1', 'npm run dev', '/r/wt', true)
    event('w-1', 'ready', 5173)
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    event('p', 'ready', 3000)
    await flushPromises()
    expect(open.mock.calls).toEqual([
      ['http://localhost:5173', '_blank'],
      ['http://localhost:3000', '_blank'],
    ])
    expect(calls('open_preview_window')).toEqual([])
    expect(calls('plugin:opener|open_url')).toEqual([])
    const { shownToasts } = await import('./toasts')
    expect(shownToasts.map((t) => `${t.title} ${t.message}`)).toEqual([
      'Dev server ready on :3000 Open http://localhost:3000',
    ])
  })

  it('a start that fails goes back to stopped and reports why, so a later click starts again', async () => {
    const store = await processesStore()
    shell.answers.set('start_dev_server', { err: 'No dev command' })
    await expect(store.toggleServer('p', 'npm run dev', '/r/shop', true)).rejects.toBe('No dev command')
    expect(store.getStatus('p')).toBe('stopped')
    shell.answers.delete('start_dev_server')
    await store.toggleServer('p', 'npm run dev', '/r/shop')
    expect(calls('start_dev_server')).toHaveLength(2)
    event('p', 'ready', 3000)
    // The failed start's preview wish does not outlive it.
    expect(calls('open_preview_window')).toEqual([])
  })

  it('a server that ends by itself keeps its exit status and last lines until the next start; one the user stops keeps none', async () => {
    const store = await processesStore()
    const say = (projectId: string, eventType: string, content: string) =>
      shell.emit('dev-server-event', { projectId, eventType, content, port: null, url: null })
    await store.toggleServer('p', 'python3 -m http.server', '/r/shop')
    for (let i = 0; i < 10; i++) say('p', 'output', `line ${i}`)
    say('p', 'output', '\x1b[31mserver.py: error: unrecognized arguments: --port\x1b[0m')
    say('p', 'stopped', 'Process exited with code 2')
    expect(store.getStatus('p')).toBe('stopped')
    const exit = store.getExit('p')!
    expect(exit.status).toBe('Process exited with code 2')
    expect(exit.lines).toHaveLength(8)
    expect(exit.lines.at(-1)).toBe('server.py: error: unrecognized arguments: --port')
    // Lines that arrive after the exit join its story, up to the same count.
    say('p', 'output', 'Traceback (most recent call last):')
    expect(store.getExit('p')!.lines.at(-1)).toBe('Traceback (most recent call last):')
    expect(store.getExit('p')!.lines).toHaveLength(8)
    await store.toggleServer('p', 'python3 -m http.server', '/r/shop')
    expect(store.getExit('p')).toBeUndefined()

    say('p', 'output', 'serving')
    await store.toggleServer('p', 'python3 -m http.server', '/r/shop') // stops it
    say('p', 'stopped', 'Process exited with code 143')
    say('p', 'stopped', 'Server stopped')
    expect(store.getExit('p')).toBeUndefined()
  })
})

describe('staleness', () => {
  it('stores how far a branch is behind and keeps the last answer when git cannot say', async () => {
    const store = await processesStore()
    shell.answers.set('git_branch_history', {
      ok: { defaultBranch: 'master', commits: [], forkPoint: null, ahead: 1, behind: 3 },
    })
    await store.fetchStaleness('w', '/r/shop', 'velquist/cart')
    expect(calls('git_branch_history')).toEqual([{ projectPath: '/r/shop', branchName: 'velquist/cart' }])
    expect(store.getStaleness('w')).toEqual({ behind: 3, ahead: 1, defaultBranch: 'master' })
    shell.answers.set('git_branch_history', { err: 'unknown revision' })
    await store.fetchStaleness('w', '/r/shop', 'velquist/cart')
    expect(store.getStaleness('w')).toEqual({ behind: 3, ahead: 1, defaultBranch: 'master' })
    const { isBehind } = await import('./processes')
    expect([isBehind(undefined), isBehind({ behind: 0, ahead: 4 }), isBehind({ behind: 1, ahead: 0 })]).toEqual([
      false,
      false,
      true,
    ])
  })
})

describe('errors', () => {
  it('keeps the newest 50 and counts every unread one until the list is read', async () => {
    const store = await processesStore()
    for (let i = 1; i <= 51; i += 1) error('w', `error ${i}`)
    expect(store.getErrors('w')).toHaveLength(50)
    expect(store.getErrors('w')[0]!.message).toBe('error 2')
    expect(store.getUnreadCount('w')).toBe(51)
    store.markErrorsRead('w')
    expect(store.getUnreadCount('w')).toBe(0)
    expect([badgeText(99), badgeText(100)]).toEqual(['99', '99+'])
  })

  it('folds a repeat the back end counted into its row, unread again only after a read', async () => {
    const store = await processesStore()
    const vite = { location: 'src/main.tsx:9:4', detail: '   ╭─[ src/main.tsx:9:4 ]' }
    shell.emit('dev-server-error', {
      projectId: 'w',
      severity: 'error',
      message: 'Internal server error',
      count: 1,
      ...vite,
    })
    shell.emit('dev-server-error', {
      projectId: 'w',
      severity: 'error',
      message: 'Internal server error',
      count: 2,
      ...vite,
    })
    expect(store.getErrors('w').map((e) => [e.message, e.count, e.location])).toEqual([
      ['Internal server error', 2, 'src/main.tsx:9:4'],
    ])
    expect(store.getUnreadCount('w')).toBe(1)
    store.markErrorsRead('w')
    shell.emit('dev-server-error', {
      projectId: 'w',
      severity: 'error',
      message: 'Internal server error',
      count: 3,
      ...vite,
    })
    expect([store.getErrors('w').length, store.getErrors('w')[0]!.count, store.getUnreadCount('w')]).toEqual([1, 3, 1])
    // The same text somewhere else is another error.
    shell.emit('dev-server-error', {
      projectId: 'w',
      severity: 'error',
      message: 'Internal server error',
      count: 4,
      location: 'src/App.tsx:1:1',
    })
    expect(store.getErrors('w')).toHaveLength(2)
  })

  it('hands an entry to the agent with its severity, occurrences and age, and where it points', () => {
    const entry = { severity: 'error', message: 'Cannot find module', count: 3, timestamp: 0, location: '', detail: '' }
    expect(errorText({ ...entry, location: 'src/main.tsx:9:4', detail: '9 │ </StrictMode>' }, 30_000)).toBe(
      'Dev server error (occurred 3 times), 30s ago:\n`Cannot find module`\nat src/main.tsx:9:4\n```\n9 │ </StrictMode>\n```',
    )
    expect(errorText(entry, 90_000)).toBe('Dev server error (occurred 3 times), 2m ago:\n`Cannot find module`')
    expect(errorText({ ...entry, count: 1 }, 30_000)).toBe('Dev server error, 30s ago:\n`Cannot find module`')
    expect(allErrorsText([entry, { ...entry, severity: 'warning', count: 1, message: 'old API' }], 30_000)).toBe(
      'Dev server error (occurred 3 times), 30s ago:\n`Cannot find module`\n\nDev server warning, 30s ago:\n`old API`',
    )
  })
})
