import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest } from '../../../shell/testing/sqliteShell'
import { freshPinia } from '../../../stores/testing/storeHarness'

sqliteShellPerTest(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
beforeAll(() => Promise.all([import('./ExplainIcon.vue'), import('../LearningTab.vue')]), 60_000)

async function stores(persona: 'maker' | 'expert' = 'maker') {
  await freshPinia()
  const settings = (await import('../../../stores/settings')).useSettingsStore()
  settings.learningPersona = persona
  const learning = (await import('../../../stores/learning')).useLearningStore()
  const records = (await import('../../../stores/workstreams/workstreamRecords')).useWorkstreamRecordsStore()
  const panels = (await import('../../../stores/workstreams/workstreamPanels')).useWorkstreamPanelsStore()
  return { settings, learning, records, panels }
}

const entry = (id: string, workstreamId: string, createdAt: number, concepts: string[] = []) => ({
  id,
  workstreamId,
  summary: `Summary ${id}`,
  explanation: `Explanation ${id}`,
  concepts,
  sourceMessages: [],
  createdAt,
})

describe('the explain icon', () => {
  async function mountIcon(persona: 'maker' | 'expert' = 'maker') {
    const s = await stores(persona)
    const ExplainIcon = (await import('./ExplainIcon.vue')).default
    const wrapper = mount(ExplainIcon, {
      props: { context: 'Tool call: Read — a.ts', workstreamId: 'w', identityId: 'i1' },
      attachTo: document.body,
    })
    return { ...s, wrapper }
  }
  const toggle = async (wrapper: Awaited<ReturnType<typeof mountIcon>>['wrapper']) => {
    await wrapper.get('[data-testid="explain-icon"]').trigger('click')
    await flushPromises()
  }

  it('is hidden while learning mode is off', async () => {
    const { wrapper } = await mountIcon('expert')
    expect(wrapper.find('[data-testid="explain-icon"]').exists()).toBe(false)
  })

  it('remembers an answer, asks again after none, and names a failure', async () => {
    const { wrapper, learning } = await mountIcon()
    const ask = vi
      .spyOn(learning, 'requestExplanation')
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce('It reads a.ts.')
    await toggle(wrapper)
    expect(wrapper.get('[data-testid="explain-popover"]').text()).toBe('No explanation available')
    await toggle(wrapper)
    await toggle(wrapper)
    expect(wrapper.get('[data-testid="explain-popover"]').text()).toBe('It reads a.ts.')
    await toggle(wrapper)
    await toggle(wrapper)
    expect(ask).toHaveBeenCalledTimes(2)
    expect(ask).toHaveBeenCalledWith('Tool call: Read — a.ts', 'w', 'i1')

    const failing = await mountIcon()
    vi.spyOn(failing.learning, 'requestExplanation').mockRejectedValue('store not loaded')
    await toggle(failing.wrapper)
    expect(failing.wrapper.get('[data-testid="explain-popover"]').text()).toBe('Failed to generate explanation')
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(failing.wrapper.find('[data-testid="explain-popover"]').exists()).toBe(false)
  })
})

describe('the learning tab', () => {
  async function mountTab() {
    const s = await stores()
    const LearningTab = (await import('../LearningTab.vue')).default
    return { ...s, wrapper: mount(LearningTab) }
  }

  it('shows its empty state, then the lessons grouped by workstream, newest group first', async () => {
    const { wrapper, learning, records } = await mountTab()
    expect(wrapper.text()).toContain('Start a workstream and topic suggestions will appear here as your agent works.')
    records.workstreams = [
      {
        id: 'a',
        projectId: 'p',
        name: 'cart',
        description: 'd'.repeat(81),
        status: 'complete',
        agentCli: 'claude',
        mode: 'chat',
        isolationMode: 'worktree',
      },
      {
        id: 'b',
        projectId: 'p',
        name: 'login',
        status: 'complete',
        agentCli: 'claude',
        mode: 'chat',
        isolationMode: 'worktree',
      },
    ]
    learning.entriesByWorkstream = {
      a: [entry('a1', 'a', 1), entry('a2', 'a', 5)],
      b: [entry('b1', 'b', 3)],
      gone: [entry('g1', 'gone', 2)],
    }
    await flushPromises()
    const groups = wrapper.findAll('[data-testid="learning-group"]')
    expect(groups.map((g) => g.get('h2').text())).toEqual([`${'d'.repeat(80)}...`, 'login', 'Unknown workstream'])
    expect(groups[0]!.findAll('[data-testid="explanation-card"] h3').map((h) => h.text())).toEqual([
      'Summary a2',
      'Summary a1',
    ])
  })

  it('narrows to the active workstream and back; a concept opens the glossary on its term', async () => {
    const { wrapper, learning, panels } = await mountTab()
    learning.entriesByWorkstream = { a: [entry('a1', 'a', 1, ['Closure'])], b: [entry('b1', 'b', 2)] }
    panels.activePanel = { type: 'workstream', id: 'a' }
    await flushPromises()
    const filter = wrapper.get('[data-action="filter"]')
    expect(filter.text()).toBe('All workstreams')
    await filter.trigger('click')
    expect(filter.text()).toBe('Current only')
    expect(wrapper.findAll('[data-testid="explanation-card"]')).toHaveLength(1)
    await filter.trigger('click')
    expect(wrapper.findAll('[data-testid="explanation-card"]')).toHaveLength(2)

    await wrapper.get('[data-testid="concept-pill"]').trigger('click')
    expect((wrapper.get('[data-testid="glossary-search"]').element as HTMLInputElement).value).toBe('closure')
    expect(wrapper.get('[data-testid="glossary"]').text()).toContain('No matching concepts')
    await wrapper.get('[data-testid="glossary-search"]').setValue('')
    expect(wrapper.get('[data-testid="glossary"]').text()).toContain('No concepts learned yet')
  })

  it('offers no definition without an identity to ask with', async () => {
    const { wrapper, learning } = await mountTab()
    learning.glossary = {
      closure: { id: 'g1', term: 'closure', definition: '', persona: 'maker', createdAt: 1, hitCount: 2 },
    }
    await wrapper.get('[data-action="glossary"]').trigger('click')
    const generate = wrapper.get('[data-action="generate"]')
    expect(generate.attributes('disabled')).toBeDefined()
    expect(generate.attributes('title')).toBe('No identity available to generate definition')
    expect(wrapper.get('[data-testid="glossary-entry"]').text()).toContain('2x')
    expect(wrapper.get('[data-testid="glossary-entry"]').text()).toContain('Definition pending...')
  })
})
