import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useProcessesStore } from '../../../stores/processes'
import { useProjectsStore, type Project } from '../../../stores/projects'
import { useSettingsStore } from '../../../stores/settings'
import { useWorkstreamActivityStore } from '../../../stores/workstreams/workstreamActivity'
import { useWorkstreamChatStore } from '../../../stores/workstreams/workstreamChat'
import { useWorkstreamRecordsStore } from '../../../stores/workstreams/workstreamRecords'
import type { Workstream } from '../../../stores/workstreams/workstreamRecords'
import ActivityPanel from './ActivityPanel.vue'
import WorkstreamCard from './WorkstreamCard.vue'

const ws = (id: string, status: Workstream['status'], extra: Partial<Workstream> = {}): Workstream => ({
  id,
  projectId: 'gone',
  name: id,
  status,
  agentCli: 'claude',
  mode: 'chat',
  isolationMode: 'worktree',
  ...extra,
})

async function mountPanel(expanded: boolean, list: Workstream[]) {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:any(.*)*', component: { render: () => null } }],
  })
  useWorkstreamRecordsStore().workstreams = list
  const wrapper = mount(ActivityPanel, { props: { expanded, width: 320 }, global: { plugins: [pinia, router] } })
  await flushPromises()
  return { wrapper, settings: useSettingsStore() }
}

describe('the activity panel', { timeout: 30_000 }, () => {
  it('lists workstreams by state with the amber badge for those needing attention', async () => {
    const list = [
      ws('run', 'active'),
      ws('bad', 'error', { description: 'A very long description that goes past the limit' }),
      ws('old', 'archived'),
      ws('done', 'complete'),
    ]
    const { wrapper } = await mountPanel(true, list)
    const cards = wrapper.findAll('[data-testid="workstream-card"]')
    expect(cards.map((c) => c.find('.truncate').text())).toEqual(['A very long description that goe...', 'done', 'run'])
    expect(cards[0]!.text()).toContain('Unknown')
    expect(wrapper.get('[data-tab="activity"]').text()).toContain('2')
  })

  it('offers the learning tab only for a learning persona, keeping its content until another tab is chosen', async () => {
    const { wrapper, settings } = await mountPanel(true, [])
    expect(wrapper.find('[data-tab="learning"]').exists()).toBe(false)
    settings.learningPersona = 'maker'
    await flushPromises()
    await wrapper.get('[data-tab="learning"]').trigger('click')
    settings.learningPersona = 'expert'
    await flushPromises()
    expect(wrapper.find('[data-tab="learning"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="tab-learning"]').exists()).toBe(true)
    await wrapper.get('[data-tab="today"]').trigger('click')
    expect(wrapper.get('[data-testid="tab-today"]').text()).toContain('No activity logged today yet.')
  })

  it('shows up to eight dots when collapsed, then the remainder', async () => {
    const list = Array.from({ length: 10 }, (_, i) => ws(`w${i}`, i === 0 ? 'error' : 'paused'))
    const { wrapper } = await mountPanel(false, list)
    const dots = wrapper.findAll('span[title]')
    expect(dots).toHaveLength(8)
    expect(dots[0]!.attributes('title')).toBe('w0 — Error')
    expect(wrapper.text()).toContain('+2')
  })

  it('marks a workstream waiting on its question, and keeps the list as it was for other messages', async () => {
    const { wrapper } = await mountPanel(true, [ws('run', 'active'), ws('done', 'complete')])
    const chat = useWorkstreamChatStore()
    const panel = wrapper.getComponent(WorkstreamCard).props('panel')
    const listed = panel.listed.value
    chat.messages.run = [{ type: 'text', content: 'Reading the cart' }]
    chat.messages.run.push({ type: 'tool', content: 'src/cart.ts', toolName: 'Read' })
    await flushPromises()
    expect(panel.listed.value).toBe(listed)

    chat.messages.run.push({ type: 'question', content: 'Keep the old cart?' })
    await flushPromises()
    const first = wrapper.findAll('[data-testid="workstream-card"]')[0]!
    expect([first.find('.truncate').text(), first.get('span[title]').attributes('title')]).toEqual([
      'run',
      'Waiting for input',
    ])
    chat.messages.run.push({ type: 'text', content: 'Keeping it' })
    await flushPromises()
    expect(wrapper.findAll('[data-testid="workstream-card"]')[0]!.find('.truncate').text()).toBe('done')
  })

  it('shows a failed entry as "Merge failed (details)" with its space, and opens the details on a click', async () => {
    const { wrapper } = await mountPanel(true, [ws('w', 'complete')])
    useWorkstreamActivityStore().pushActivity('w', 'Merge failed', 'conflict in a.txt')
    await flushPromises()
    const entry = wrapper.get('[data-testid="recent"] li button')
    expect(entry.text()).toMatch(/Merge failed \(details\)/)
    await entry.trigger('click')
    expect(wrapper.get('[data-testid="recent"] pre').text()).toBe('conflict in a.txt')
    expect(wrapper.get('[data-testid="recent"] li button').text()).toMatch(/Merge failed \(collapse\)/)
  })

  it('asks how far each branch is behind as soon as the workstreams have loaded, not a minute later', async () => {
    const { wrapper } = await mountPanel(true, [])
    const processes = useProcessesStore()
    const asked: string[][] = []
    vi.spyOn(processes, 'fetchStaleness').mockImplementation(async (key, path, branch) => {
      asked.push([key, path, branch])
      processes.noteStaleness(key, { defaultBranch: 'master', ahead: 1, behind: 1 })
    })
    // The stores load after the panel is up, as at start-up.
    useProjectsStore().projects = [
      { id: 'p', name: 'shop', path: '/r/shop', defaultAgentCli: 'claude', credentialMap: {}, modelMap: {} } as Project,
    ]
    useWorkstreamRecordsStore().workstreams = [ws('w', 'paused', { projectId: 'p', branchName: 'velquist/cart' })]
    await flushPromises()
    expect(asked).toEqual([['w', '/r/shop', 'velquist/cart']])
    const chip = wrapper.findAll('[data-testid="workstream-card"] span[title]').find((s) => s.text() === '1 behind')!
    expect(chip.attributes('title')).toBe('1 commit behind master')
  })
})
