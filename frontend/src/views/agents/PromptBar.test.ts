import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => (shell = installed))
beforeAll(() => import('./PromptBar.vue'), 60_000)
afterEach(() => vi.useRealTimers())

async function mountBar() {
  vi.useFakeTimers({ shouldAdvanceTime: true })
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  await freshPinia()
  const { useProjectsStore } = await import('../../stores/projects')
  const projects = useProjectsStore()
  await projects.load()
  projects.setActive('p')
  const PromptBar = (await import('./PromptBar.vue')).default
  const wrapper = mount(PromptBar)
  await flushPromises()
  return { wrapper }
}

describe('the prompt bar', () => {
  it('without an identity says so, offers Configure and keeps Send disabled', async () => {
    const { wrapper } = await mountBar()
    vi.advanceTimersByTime(600)
    await flushPromises()
    expect(wrapper.get('[data-testid="readiness"]').text()).toContain(
      'No identity configured -- add one in project settings',
    )
    await wrapper.get('[data-testid="readiness"] button').trigger('click')
    expect(wrapper.emitted('openSettings')).toHaveLength(1)
    await wrapper.get('[data-testid="prompt-input"]').setValue('add a cart')
    expect(wrapper.get('[data-testid="prompt-send"]').attributes('disabled')).toBeDefined()
    // Enter in the field is held back by the same check.
    await wrapper.get('[data-testid="prompt-input"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(shell.invoke).not.toHaveBeenCalledWith('generate_workstream_name', expect.anything())
    expect((wrapper.get('[data-testid="prompt-input"]').element as HTMLTextAreaElement).value).toBe('add a cart')
  })

  it('runs /status only with an active workstream', async () => {
    const { wrapper } = await mountBar()
    await wrapper.get('[data-testid="prompt-input"]').setValue('/status')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper.get('[data-testid="prompt-error"]').text()).toBe('No active workstream -- start one first')
    expect(shell.invoke).not.toHaveBeenCalledWith('git_status_short', expect.anything())
  })

  it('typing lifts the logo and the level decays back; at rest no timer runs for it', async () => {
    const { wrapper } = await mountBar()
    vi.advanceTimersByTime(1000)
    await flushPromises()
    const atRest = vi.getTimerCount()
    const field = wrapper.get('[data-testid="prompt-input"]')
    const levels = () => (wrapper.emitted('logoActivity') ?? []).map(([l]) => l as number)
    for (const typed of ['abc', 'abcd']) {
      await field.setValue(typed)
      expect(levels().at(-1)).toBeGreaterThan(0.2)
      expect(vi.getTimerCount()).toBe(atRest + 1)
      vi.advanceTimersByTime(1000)
      await flushPromises()
      expect(levels().at(-1)).toBe(0)
      expect(vi.getTimerCount()).toBe(atRest)
    }
    expect(levels()[0]).toBeCloseTo(0.38, 5)
    expect(wrapper.emitted('logoDent')?.[0]).toEqual([Math.min(3, 0.8 + 0.35 * 3)])
  })

  it('opens the slash menu over the field; hovering highlights a row and pressing it runs the entry', async () => {
    const { wrapper } = await mountBar()
    const field = wrapper.get('[data-testid="prompt-input"]')
    await field.setValue('/')
    await field.trigger('input')
    await flushPromises()
    const rows = wrapper.findAll('[data-testid="slash-item"]')
    expect(rows.map((r) => r.get('[data-testid="slash-name"]').text())).toEqual(['/checkpoint', '/status', '/diff'])
    expect(field.attributes('aria-expanded')).toBe('true')
    await rows[2]!.trigger('mouseenter')
    expect(rows[2]!.attributes('aria-selected')).toBe('true')
    expect(field.attributes('aria-activedescendant')).toBe('slash-menu-2')
    await rows[2]!.trigger('mousedown')
    await flushPromises()
    const { useWorkstreamPanelsStore } = await import('../../stores/workstreams/workstreamPanels')
    expect(useWorkstreamPanelsStore().viewMode).toBe('changes')
    expect((field.element as HTMLTextAreaElement).value).toBe('')
    expect(wrapper.find('[data-testid="slash-menu"]').exists()).toBe(false)
  })
})

describe('files staged in the prompt bar', () => {
  const drop = (...files: File[]) => {
    const event = new Event('drop', { bubbles: true, cancelable: true })
    Object.defineProperty(event, 'dataTransfer', { value: { files, types: ['Files'] } })
    return event
  }

  async function barWithSaves() {
    shell.answers.set('generate_workstream_name', { ok: 'brave-otter' })
    shell.answers.set('create_worktree', {
      ok: { path: '/r/shop/.velquist/worktrees/brave-otter', branchName: 'velquist/brave-otter' },
    })
    const base = shell.invoke.getMockImplementation()!
    let n = 0
    shell.invoke.mockImplementation((name, args) =>
      name === 'save_dropped_file'
        ? Promise.resolve(`/tmp/ve/prompt-s/${n++}-${(args as { filename: string }).filename}`)
        : base(name, args),
    )
    const { wrapper } = await mountBar()
    const { useAgentsStore } = await import('../../stores/agents')
    await useAgentsStore().startListening()
    return wrapper
  }
  const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

  it('sends dropped files without text as the new workstream’s context files, then cleans their folder when the run ends', async () => {
    const wrapper = await barWithSaves()
    wrapper
      .get('[data-testid="prompt-drop-zone"]')
      .element.dispatchEvent(drop(new File(['a'], 'shot.png'), new File(['b'], 'notes.txt')))
    await flushPromises()
    expect(wrapper.findAll('[data-testid="attachment-chip-name"]').map((c) => c.text())).toEqual([
      'shot.png',
      'notes.txt',
    ])
    expect(calls('save_dropped_file').map((a) => (a as { workstreamId: string }).workstreamId)).toEqual([
      'prompt-staging',
      'prompt-staging',
    ])

    await wrapper.get('form').trigger('submit')
    await flushPromises()
    const [spawn] = calls('spawn_agent') as { contextFiles: string[]; sessionId: string }[]
    expect(spawn!.contextFiles).toEqual(['/tmp/ve/prompt-s/0-shot.png', '/tmp/ve/prompt-s/1-notes.txt'])
    expect(wrapper.findAll('[data-testid="attachment-chip"]')).toHaveLength(0)

    const cleanups = () => calls('cleanup_attachment_temps')
    expect(cleanups()).toEqual([{ workstreamId: 'prompt-staging' }]) // only the sweep before the first file
    shell.emit('session-event', {
      id: 'e',
      sessionId: spawn!.sessionId,
      eventType: 'status',
      content: 'exited:0',
      timestamp: 1,
    })
    await vi.waitFor(() =>
      expect(cleanups()).toEqual([{ workstreamId: 'prompt-staging' }, { workstreamId: 'prompt-staging' }]),
    )
  })

  it('keeps the text and the files when the send fails', async () => {
    const wrapper = await barWithSaves()
    shell.answers.set('generate_workstream_name', { err: 'Naming failed: disk full' })
    wrapper.get('[data-testid="prompt-drop-zone"]').element.dispatchEvent(drop(new File(['a'], 'a.txt')))
    await wrapper.get('[data-testid="prompt-input"]').setValue('fix it')
    await flushPromises()
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper.get('[data-testid="prompt-error"]').text()).toContain('disk full')
    expect(wrapper.findAll('[data-testid="attachment-chip-name"]').map((c) => c.text())).toEqual(['a.txt'])
    expect((wrapper.get('[data-testid="prompt-input"]').element as HTMLTextAreaElement).value).toBe('fix it')
  })
})
