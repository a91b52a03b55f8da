import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useCommandPalette } from '../../../composables/useCommandPalette'
import { useToasts } from '../../../composables/useToasts'
import { useProjectsStore, type Project } from '../../../stores/projects'
import { useScratchStore } from '../../../stores/scratch'
import { useSettingsStore } from '../../../stores/settings'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorkstreamStartingStore } from '../../../stores/workstreams/workstreamStarting'
import CommandK from './CommandK.vue'

const SHOP: Project = {
  id: 'p-shop',
  name: 'shop',
  path: '/work/shop',
  defaultAgentCli: 'codex',
  credentialMap: {},
  modelMap: { codex: 'gpt-5', claude: 'opus' },
}

async function setup(lastNewPanelMode = 'workstream', active: string | null = null) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:any(.*)*', component: { render: () => null } }],
  })
  await router.push('/projects')
  const settings = useSettingsStore()
  settings.lastNewPanelMode = lastNewPanelMode as never
  const projects = useProjectsStore()
  projects.projects = [SHOP]
  projects.activeProjectId = active
  const starter = useWorkstreamStartingStore()
  const scratch = useScratchStore()
  const spies = {
    chat: vi.spyOn(starter, 'createAndSpawn').mockResolvedValue('w1'),
    terminal: vi.spyOn(starter, 'createTerminalWorkstream').mockResolvedValue('w2'),
    shell: vi.spyOn(useWorkstreamPanelsStore(), 'createShell').mockResolvedValue('s1'),
    scratch: vi.spyOn(scratch, 'createAndSpawn').mockResolvedValue('x1'),
  }
  const wrapper = mount(CommandK, { attachTo: document.body, global: { plugins: [pinia, router] } })
  const palette = useCommandPalette()
  palette.open()
  await flushPromises()
  const input = () => document.querySelector<HTMLTextAreaElement>('[data-testid="palette-input"]')
  const type = async (text: string) => {
    const el = input()!
    el.value = text
    el.dispatchEvent(new Event('input'))
    await flushPromises()
  }
  const enter = async () => {
    input()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
  }
  const activeTab = () => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-mode')
  return { wrapper, palette, router, settings, projects, spies, input, type, enter, activeTab }
}

afterEach(() => {
  useCommandPalette().close()
  document.body.innerHTML = ''
})

describe('the command palette', { timeout: 30_000 }, () => {
  it.each([
    ['workstream', 'chat'],
    ['terminal-workstream', 'terminal-agent'],
    ['terminal', 'shell'],
    ['editor', 'chat'],
  ])('opens with lastNewPanelMode %s in %s', async (setting, mode) => {
    const { activeTab } = await setup(setting)
    expect(activeTab()).toBe(mode)
  })

  it('takes the active project with its CLI and model, and resets them when another project is chosen', async () => {
    const { input } = await setup('workstream', 'p-shop')
    expect(document.querySelector('[data-testid="palette-project"]')!.textContent!.trim()).toBe('shop')
    expect(document.querySelector('[data-testid="palette-model"]')!.textContent!.trim()).toMatch(/^codex · /)
    expect(document.activeElement).toBe(input())
    ;(document.querySelector('[data-testid="palette-project"]') as HTMLElement).click()
    await flushPromises()
    const noProject = [...document.querySelectorAll('button')].find(
      (b) => b.textContent!.trim() === 'No project' && b.dataset.testid !== 'palette-project',
    )!
    noProject.click()
    await flushPromises()
    expect(document.querySelector('[data-testid="palette-model"]')!.textContent!.trim()).toBe('claude · Default')
  })

  it('does nothing on Enter with an empty chat prompt', async () => {
    const { enter, palette, spies, type } = await setup('editor', null)
    await type('   ')
    await enter()
    expect(palette.isOpen.value).toBe(true)
    expect(Object.values(spies).every((s) => s.mock.calls.length === 0)).toBe(true)
  })

  it('closes and starts nothing for a shell or terminal agent without a project', async () => {
    for (const mode of ['terminal', 'terminal-workstream']) {
      const { enter, palette, spies, settings } = await setup(mode, null)
      await enter()
      expect(palette.isOpen.value).toBe(false)
      expect(Object.values(spies).every((s) => s.mock.calls.length === 0)).toBe(true)
      expect(settings.lastNewPanelMode).toBe(mode)
      document.body.innerHTML = ''
    }
  })

  it('starts a scratch session with the model "default" for a chat without a project', async () => {
    const { type, enter, palette, router, spies, settings } = await setup('workstream', null)
    await type('  fix the login bug  ')
    await enter()
    expect(palette.isOpen.value).toBe(false)
    expect(router.currentRoute.value.path).toBe('/scratch')
    expect(spies.scratch).toHaveBeenCalledWith('fix the login bug', 'claude', 'default', undefined)
    expect(settings.lastNewPanelMode).toBe('workstream')
  })

  it('opens the project and starts a chat workstream with the project’s model', async () => {
    const { type, enter, projects, router, spies } = await setup('workstream', 'p-shop')
    await type('add a cart')
    await enter()
    expect(projects.activeProjectId).toBe('p-shop')
    expect(router.currentRoute.value.path).toBe('/projects/p-shop')
    expect(spies.chat).toHaveBeenCalledWith('add a cart', 'codex', [], 'gpt-5')
  })

  it('shows a failed launch in a toast, stays closed, and the next opening starts clean', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { type, enter, palette, spies, input } = await setup('terminal-workstream', 'p-shop')
    spies.terminal.mockRejectedValueOnce(new Error('no worktree'))
    await type('ignored')
    await enter()
    expect(spies.terminal).toHaveBeenCalledWith('codex', 'worktree', 'gpt-5')
    expect(palette.isOpen.value).toBe(false)
    expect(error).toHaveBeenCalledWith('[CommandK] submit error:', expect.any(Error))
    expect(useToasts().toasts.map((t) => [t.kind, t.title, t.message])).toEqual([
      ['error', 'Could not start the terminal agent', 'no worktree'],
    ])
    palette.open()
    await flushPromises()
    expect(input()!.value).toBe('')
  })
})
