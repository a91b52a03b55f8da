import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../../shell/testing/sqliteShell'
import { freshPinia } from '../../stores/testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  shell = installed
  shell.query(
    'INSERT INTO projects (id, name, path, default_agent_cli, credential_map, model_map, dev_command, dev_detected_from, created_at, updated_at) ' +
      `VALUES ('p', 'shop', '/r/shop', 'claude', '{"claude":"c-ant"}', '{"codex":"o3","claude":"claude-opus-4-1"}', 'pnpm dev', 'package.json:dev', 1, 1)`,
  )
  shell.query(
    "INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i-both', 'Work', 1, 1), ('i-openai', 'Home', 1, 1)",
  )
  const credential = (id: string, identity: string, provider: string) =>
    shell.query(
      'INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, available_models, created_at, updated_at) ' +
        "VALUES ($1, $2, $3, 'api_key', $1, $4, '[]', 1, 1)",
      [id, identity, provider, `${provider} key`],
    )
  credential('c-ant', 'i-both', 'anthropic')
  credential('c-oai', 'i-both', 'openai')
  credential('c-home', 'i-openai', 'openai')
})

let mounted: { unmount(): void } | undefined
afterEach(() => {
  mounted?.unmount()
  document.body.innerHTML = ''
})

async function mountPanel() {
  await freshPinia()
  const { getActivePinia } = await import('pinia')
  const pinia = getActivePinia()!
  const projects = (await import('../../stores/projects')).useProjectsStore(pinia)
  const identities = (await import('../../stores/identities')).useIdentitiesStore(pinia)
  await Promise.all([projects.load(), identities.load()])
  const Panel = (await import('./ProjectSettingsPanel.vue')).default
  const wrapper = mount(Panel, { props: { projectId: 'p' }, attachTo: document.body, global: { plugins: [pinia] } })
  mounted = wrapper
  await flushPromises()
  const offered = () => wrapper.findAll('[data-cli]').map((b) => b.attributes('data-cli'))
  const chosen = () => wrapper.find('[data-cli][aria-checked="true"]').attributes('data-cli')
  const stored = () => shell.query<Record<string, unknown>>('SELECT * FROM projects WHERE id = $1', ['p'])[0]!
  return { wrapper, offered, chosen, stored }
}

describe('the project settings panel', () => {
  it('with no identities, points to the settings page where one is added, and closes on the way', async () => {
    const { wrapper } = await mountPanel()
    expect(wrapper.find('[data-field="no-identity"]').exists()).toBe(false)
    shell.query('DELETE FROM provider_credentials')
    shell.query('DELETE FROM identities')
    await (await import('../../stores/identities')).useIdentitiesStore().load()
    await flushPromises()
    const link = wrapper.get('[data-field="no-identity"] a')
    expect(link.attributes('href')).toBe('#/settings?section=identities')
    await link.trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('offers only the CLIs an identity can serve and moves off one it cannot; "None" offers all again and empties the credentials', async () => {
    const { wrapper, offered, chosen } = await mountPanel()
    expect(offered()).toEqual(['claude', 'codex', 'cursor', 'opencode'])
    await wrapper.find('[data-field="identity"]').setValue('i-openai')
    expect(offered()).toEqual(['codex', 'opencode'])
    expect(chosen()).toBe('codex')
    await wrapper.find('[data-field="identity"]').setValue('i-both')
    expect(offered()).toEqual(['claude', 'codex', 'opencode'])
    await wrapper.find('[data-cli="claude"]').trigger('click')
    expect(wrapper.find('[data-field="credential"]').text()).toContain('anthropic key')
    await wrapper.find('[data-field="identity"]').setValue('')
    expect(offered()).toEqual(['claude', 'codex', 'cursor', 'opencode'])
    expect(wrapper.find('[data-field="credential"]').exists()).toBe(false)
  })

  it('says which credentials are missing when the stored CLI has none on the stored identity', async () => {
    shell.query("UPDATE projects SET default_identity_id = 'i-openai' WHERE id = 'p'")
    const { wrapper, offered } = await mountPanel()
    expect(offered()).toEqual(['codex', 'opencode'])
    expect(wrapper.find('[data-field="no-credential"]').text()).toBe(
      'No Anthropic/Bedrock credentials on this identity',
    )
    await wrapper.find('[data-cli="opencode"]').trigger('click')
    expect(wrapper.find('[data-field="credential"]').text()).toContain('openai key')
  })

  it('shows each CLI its own model and keeps the other CLIs’ entries; saves one row, with an empty command as null', async () => {
    const { wrapper, stored } = await mountPanel()
    const model = wrapper.find<HTMLSelectElement>('[data-field="model"]')
    expect(model.element.value).toBe('claude-opus-4-1')
    await wrapper.find('[data-cli="codex"]').trigger('click')
    expect(model.element.value).toBe('o3')
    expect(wrapper.find('[data-effort="high"]').exists()).toBe(false)
    await model.setValue('')
    await wrapper.find('[data-cli="claude"]').trigger('click')
    await wrapper.find('[data-effort="medium"]').trigger('click')
    expect(wrapper.text()).toContain('Auto-detected from package.json:dev')
    await wrapper.find('[data-field="dev-command"]').setValue('  ')
    await wrapper.find('[data-field="dev-port"]').setValue('')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    const row = stored()
    expect({
      cli: row.default_agent_cli,
      models: JSON.parse(String(row.model_map)),
      credentials: JSON.parse(String(row.credential_map)),
      effort: row.effort_level,
      command: row.dev_command,
      port: row.dev_port,
    }).toEqual({
      cli: 'claude',
      models: { claude: 'claude-opus-4-1' },
      credentials: { claude: 'c-ant' },
      effort: 'medium',
      command: null,
      port: null,
    })
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('keeps what is being typed when the project list reloads unchanged, and takes a stored change', async () => {
    const { wrapper } = await mountPanel()
    const { useProjectsStore } = await import('../../stores/projects')
    await wrapper.find('[data-field="dev-command"]').setValue('npm start')
    await useProjectsStore().load()
    await flushPromises()
    expect(wrapper.find<HTMLInputElement>('[data-field="dev-command"]').element.value).toBe('npm start')
    shell.query("UPDATE projects SET dev_command = 'bun dev' WHERE id = 'p'")
    await useProjectsStore().load()
    await flushPromises()
    expect(wrapper.find<HTMLInputElement>('[data-field="dev-command"]').element.value).toBe('bun dev')
  })

  it('"Close" stores nothing; a port out of range cannot be saved', async () => {
    const { wrapper, stored } = await mountPanel()
    await wrapper.find('[data-cli="cursor"]').trigger('click')
    await wrapper.find('[data-field="dev-port"]').setValue('70000')
    expect(wrapper.find('[role="alert"]').text()).toContain('1 to 65535')
    expect(wrapper.find('[data-action="save"]').attributes('disabled')).toBeDefined()
    await wrapper.find('[data-action="close"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(stored().default_agent_cli).toBe('claude')
  })
})
