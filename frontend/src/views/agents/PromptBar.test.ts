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
    expect(wrapper.get('[data-testid="readiness"]').text()).toContain('No identity configured -- add one in project settings')
    await wrapper.get('[data-testid="readiness"] button').trigger('click')
    expect(wrapper.emitted('openSettings')).toHaveLength(1)
    await wrapper.get('[data-testid="prompt-input"]').setValue('add a cart')
    expect(wrapper.get('[data-testid="prompt-send"]').attributes('disabled')).toBeDefined()
  })

  it('runs /status only with an active workstream', async () => {
    const { wrapper } = await mountBar()
    await wrapper.get('[data-testid="prompt-input"]').setValue('/status')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper.get('[data-testid="prompt-error"]').text()).toBe('No active workstream -- start one first')
    expect(shell.invoke).not.toHaveBeenCalledWith('git_status_short', expect.anything())
  })

  it('typing lifts the logo and the level decays back', async () => {
    const { wrapper } = await mountBar()
    await wrapper.get('[data-testid="prompt-input"]').setValue('abc')
    const levels = () => (wrapper.emitted('logoActivity') ?? []).map(([l]) => l as number)
    expect(levels().at(-1)).toBeCloseTo(0.38, 5)
    expect(wrapper.emitted('logoDent')?.[0]).toEqual([Math.min(3, 0.8 + 0.35 * 3)])
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(levels().at(-1)).toBe(0)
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
    const { useWorkstreamStore } = await import('../../stores/workstreams')
    expect(useWorkstreamStore().viewMode).toBe('changes')
    expect((field.element as HTMLTextAreaElement).value).toBe('')
    expect(wrapper.find('[data-testid="slash-menu"]').exists()).toBe(false)
  })
})
