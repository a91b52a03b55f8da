import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../../stores/testing/storeHarness'
import { workstreamLabel } from './projectViewRules'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  // Without a remote the pull has nothing to say; the view only shows the outcome.
  shell.answers.set('git_pull_main', { ok: { success: true, message: 'Already up to date' } })
})
// Views of earlier tests are unmounted, so none of their late work runs into the next test.
let mounted: { unmount(): void } | undefined
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.useRealTimers()
  document.body.innerHTML = ''
})
beforeAll(() => import('./ProjectView.vue'), 60_000)

function insertWorkstream(id: string, columns: Record<string, unknown>) {
  const all = { id, project_id: 'p', name: id, status: 'paused', created_at: 1, updated_at: 1, ...columns }
  const names = Object.keys(all)
  shell.query(`INSERT INTO workstreams (${names.join(', ')}) VALUES (${names.map((_, i) => `$${i + 1}`).join(', ')})`, [
    ...Object.values(all),
  ])
}
const calls = (name: string) => shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

/**
 * Flushes until the page has sent nothing new for two rounds. Every fake answer resolves at once
 * and each statement runs synchronously, so the view's loads finish within a bounded number of
 * rounds however slow the machine is: no clock decides when it is done.
 */
async function settled() {
  let seen = -1
  let quiet = 0
  for (let round = 0; round < 200 && quiet < 2; round += 1) {
    await flushPromises()
    const now = shell.invoke.mock.calls.length
    quiet = now === seen ? quiet + 1 : 0
    seen = now
  }
}

async function mountView() {
  await freshPinia()
  const { getActivePinia } = await import('pinia')
  const pinia = getActivePinia()!
  const ProjectView = (await import('./ProjectView.vue')).default
  const { useWorkstreamPanelsStore } = await import('../../stores/workstreams/workstreamPanels')
  const { useSettingsStore } = await import('../../stores/settings')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:any(.*)*', component: { render: () => null } }],
  })
  const wrapper = mount(ProjectView, {
    props: { id: 'p' },
    attachTo: document.body,
    global: { plugins: [pinia, router], stubs: { VelquistLogo3D: true } },
  })
  mounted = wrapper
  await settled()
  expect(wrapper.find('[data-testid="project-view"]').exists()).toBe(true)
  const q = (selector: string) => document.querySelector<HTMLElement>(selector)
  // Bound to this test's Pinia: the active one is whichever store was used last, by any app.
  return { wrapper, panels: useWorkstreamPanelsStore(pinia), settings: useSettingsStore(pinia), q }
}

describe('the "new" menu', () => {
  it('repeats the last choice on its main half; "Editor" opens the editor and makes no worktree', async () => {
    const { panels, settings, q } = await mountView()
    expect(q('[data-action="new-main"]')!.textContent).toContain('Chat')
    q('[data-action="new-more"]')!.click()
    await flushPromises()
    q('[data-mode="editor"]')!.click()
    await flushPromises()
    expect(settings.lastNewPanelMode).toBe('editor')
    expect(panels.activePanel).toEqual({ type: 'editor' })
    expect(calls('create_worktree')).toEqual([])
    expect(q('[data-action="new-main"]')!.textContent).toContain('Editor')
  })

  it('a chat "On Main" beside an active one there asks first; "Use a worktree instead" starts it in a worktree', async () => {
    insertWorkstream('busy', { status: 'active', isolation_mode: 'main', pty_session_id: 'pty-1' })
    shell.answers.set('pty_list_sessions', { ok: ['pty-1'] })
    const { panels, settings, q } = await mountView()
    settings.defaultIsolationMode = 'main'
    panels.pendingIsolationMode = 'main'
    q('[data-action="new-main"]')!.click()
    await flushPromises()
    expect(q('[data-testid="isolation-warning"]')!.textContent).toContain('Active session on main')
    q('[data-testid="isolation-warning"] [data-action="use-worktree"]')!.click()
    await flushPromises()
    expect(q('[data-testid="isolation-warning"]')).toBeNull()
    expect(panels.pendingIsolationMode).toBe('worktree')
    expect(panels.activePanel).toBeNull()
  })
})

describe('"Chat" from the "new" menu', () => {
  it('leaves the shown workstream for the prompt bar and puts the caret in it', async () => {
    insertWorkstream('w', {
      status: 'complete',
      worktree_path: '/r/shop/.velquist/worktrees/w',
      branch_name: 'velquist/w',
    })
    const { panels, settings, q } = await mountView()
    expect(panels.activeWorkstreamId).toBe('w')
    settings.lastNewPanelMode = 'workstream'
    await flushPromises()
    q('[data-action="new-main"]')!.click()
    await vi.waitFor(() =>
      expect(document.activeElement).toBe(q('[data-testid="project-empty"] ~ * [data-testid="prompt-input"]')),
    )
    expect(panels.activePanel).toBeNull()
  })
})

describe('fetch & pull', () => {
  const NO_ORIGIN = "fatal: 'origin' does not appear to be a git repository"

  it('stays quiet when the pull on a visit fails, and shows git’s message when the user asked', async () => {
    shell.answers.set('git_pull_main', { ok: { success: false, message: NO_ORIGIN } })
    const { q } = await mountView()
    expect(calls('git_pull_main')).toHaveLength(1)
    expect(q('[data-testid="project-error"]')).toBeNull()
    expect(q('[title="Fetch & pull main"]')!.className).not.toContain('status-error')

    q('[title="Fetch & pull main"]')!.click()
    await settled()
    expect(calls('git_pull_main')).toHaveLength(2)
    expect(q('[data-testid="project-error"]')!.textContent).toContain(`Fetch & pull failed: ${NO_ORIGIN}`)
    expect(q('[title="Fetch & pull main"]')!.className).toContain('status-error')
  })
})

describe('the archived list', () => {
  it('deletes on a second click within 4 seconds; later, the first click arms it again', async () => {
    insertWorkstream('old', { status: 'archived', description: 'An idea', branch_name: 'velquist/old' })
    const { q } = await mountView()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    q('[data-action="archived"]')!.click()
    await flushPromises()
    const del = () => q('[data-testid="archived-list"] [data-action="delete"]')!
    del().click()
    await flushPromises()
    expect(del().textContent!.trim()).toBe('Confirm')
    await vi.advanceTimersByTimeAsync(4_001)
    expect(del().textContent!.trim()).toBe('Delete')
    del().click()
    await flushPromises()
    del().click()
    await vi.waitFor(() => expect(shell.query("SELECT id FROM workstreams WHERE id = 'old'")).toEqual([]))
    expect(calls('git_delete_branch')).toEqual([
      { projectPath: '/r/shop', branchName: 'velquist/old', onlyIfMerged: false },
    ])
  })
})

describe('tabs and modes', () => {
  it('a terminal workstream whose start made no worktree offers no changes, history or editor', async () => {
    insertWorkstream('t', { mode: 'terminal', status: 'error', created_at: 2 })
    const { panels, q } = await mountView()
    expect(panels.activeWorkstreamId).toBe('t')
    const disabled = ['terminal', 'changes', 'history', 'editor'].map((mode) =>
      q(`[data-testid="mode-bar"] [data-mode="${mode}"]`)!.hasAttribute('disabled'),
    )
    expect(disabled).toEqual([false, true, true, true])
  })

  it.each([
    [{ name: 'brave-otter', description: 'Fix the cart' }, 28, 'Fix the cart'],
    [
      { name: 'brave-otter', description: 'Make the checkout page remember the card' },
      28,
      'Make the checkout page remem...',
    ],
    [{ name: 'terminal-2026-12-15-101500' }, 28, 'terminal-2026-12-15-101500'],
  ])('labels %j as "%s" at %i characters', (w, limit, label) => {
    expect(workstreamLabel(w, limit).label).toBe(label)
  })
})
