import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../../shell/testing/sqliteShell'
import { freshPinia } from '../../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
})
beforeAll(() => import('../ScratchView.vue'), 60_000)

function insertSession(id: string, title: string, status: string, startedAt: number) {
  shell.query(
    "INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, status, started_at, cwd) VALUES ($1, $2, 'p', 'claude', 'default', $3, $4, '/h')",
    [id, title, status, startedAt],
  )
}

async function mountView() {
  await freshPinia()
  const scratch = (await import('../../../stores/scratch')).useScratchStore()
  const wrapper = mount((await import('../ScratchView.vue')).default, { attachTo: document.body })
  await flushPromises()
  return { wrapper, scratch }
}

const tabTitles = (wrapper: Awaited<ReturnType<typeof mountView>>['wrapper']) =>
  wrapper.findAll('[data-testid="scratch-tab"]').map((t) => t.text().replace(/[✎×]/g, '').trim())

describe('the scratch pad', () => {
  it('lists sessions newest first, hides failed ones unless shown, and cuts long titles', async () => {
    insertSession('a', 'older', 'complete', 1)
    insertSession('b', 'x'.repeat(40), 'running', 3)
    insertSession('c', 'failed start', 'error', 2)
    const { wrapper, scratch } = await mountView()
    expect(wrapper.text()).toContain('Type a prompt below to start a scratch session')
    expect(tabTitles(wrapper)).toEqual([`${'x'.repeat(28)}...`, 'older'])
    scratch.activeSessionId = 'c'
    await flushPromises()
    expect(tabTitles(wrapper)).toEqual([`${'x'.repeat(28)}...`, 'failed start', 'older'])
    expect(wrapper.find('[data-testid="chat-output"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('renames a session from its tab, Escape keeps the title, and deletes it after confirming', async () => {
    insertSession('a', 'first idea', 'complete', 1)
    const { wrapper } = await mountView()
    const tab = () => wrapper.get('[data-testid="scratch-tab"]')
    await tab().get('[data-action="rename"]').trigger('click')
    await wrapper.get('[data-testid="scratch-rename-input"]').setValue('  Better name  ')
    await wrapper.get('[data-testid="scratch-rename-input"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(tabTitles(wrapper)).toEqual(['Better name'])
    expect(shell.query("SELECT title FROM scratch_sessions WHERE id = 'a'")).toEqual([{ title: 'Better name' }])

    await tab().get('button[title="Better name"]').trigger('dblclick')
    await wrapper.get('[data-testid="scratch-rename-input"]').setValue('thrown away')
    await wrapper.get('[data-testid="scratch-rename-input"]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(tabTitles(wrapper)).toEqual(['Better name'])

    await tab().get('[data-action="delete"]').trigger('click')
    const dialog = document.body.querySelector('[data-testid="scratch-delete-dialog"]')!
    expect(dialog.textContent).toContain('This will permanently delete this scratch session and its messages.')
    ;(dialog.querySelector('[data-action="confirm"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(wrapper.findAll('[data-testid="scratch-tab"]')).toHaveLength(0)
    expect(shell.query('SELECT id FROM scratch_sessions')).toEqual([])
    wrapper.unmount()
  })
})
