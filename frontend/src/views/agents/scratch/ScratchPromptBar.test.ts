import { flushPromises, mount } from '@vue/test-utils'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../../shell/testing/sqliteShell'
import { freshPinia } from '../../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  shell = installed
  shell.answers.set('plugin:path|resolve_directory', { ok: '/home/dev' })
  shell.answers.set('save_dropped_file', { ok: '/tmp/velquist-attachments/scratch-staging/shot.png' })
})
beforeAll(() => import('./ScratchPromptBar.vue'), 60_000)

const calls = (name: string) =>
  shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a as Record<string, unknown>)

async function mountBar() {
  shell.query("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'shop', '/r/shop', 1, 1)")
  await freshPinia()
  const projects = (await import('../../../stores/projects')).useProjectsStore()
  await projects.load()
  const scratch = (await import('../../../stores/scratch')).useScratchStore()
  const wrapper = mount((await import('./ScratchPromptBar.vue')).default)
  await flushPromises()
  return { wrapper, scratch }
}

function dropFile(name: string) {
  const file = new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' })
  return { dataTransfer: { files: [file], types: ['Files'] } }
}

describe('the scratch prompt bar', () => {
  it('starts a session in the chosen project with the model left at Default, then follows up while it runs', async () => {
    const { wrapper, scratch } = await mountBar()
    await wrapper.get('[data-testid="scratch-project"]').setValue('p')
    await wrapper.get('[data-testid="scratch-input"]').setValue('  list the files  ')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(calls('spawn_agent')[0]).toMatchObject({
      prompt: 'list the files',
      worktreePath: '/r/shop',
      model: null,
      continueSession: false,
    })
    expect(scratch.activeSession).toMatchObject({ projectId: 'p', model: 'default', status: 'running' })
    expect((wrapper.get('[data-testid="scratch-input"]').element as HTMLTextAreaElement).value).toBe('')
    expect(wrapper.get('[data-testid="scratch-input"]').attributes('placeholder')).toBe('Send follow-up...')
    expect(wrapper.get('[data-testid="scratch-cli"]').attributes('disabled')).toBeDefined()

    await wrapper.get('[data-testid="scratch-input"]').setValue('and the tests')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(calls('spawn_agent')[1]).toMatchObject({
      prompt: 'and the tests',
      worktreePath: '/r/shop',
      continueSession: true,
    })
  })

  it('stages a dropped file under "scratch-staging" without a session, once, and sends it with an empty prompt', async () => {
    const { wrapper } = await mountBar()
    const box = wrapper.get('[data-testid="scratch-input"]').element.parentElement!
    for (let i = 0; i < 2; i++) {
      box.dispatchEvent(Object.assign(new Event('drop', { bubbles: true, cancelable: true }), dropFile('shot.png')))
      await flushPromises()
    }
    expect(calls('save_dropped_file').map((a) => [a.workstreamId, a.filename, a.data])).toEqual([
      ['scratch-staging', 'shot.png', 'iVBORw=='],
      ['scratch-staging', 'shot.png', 'iVBORw=='],
    ])
    expect(wrapper.findAll('[data-testid="attachment-chip"]')).toHaveLength(1)
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(calls('spawn_agent')[0]).toMatchObject({
      prompt: '',
      contextFiles: ['/tmp/velquist-attachments/scratch-staging/shot.png'],
    })
    expect(wrapper.findAll('[data-testid="attachment-chip"]')).toHaveLength(0)
  })
})
