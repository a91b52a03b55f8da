// The settings view with the fake agent CLIs, the fake npm and the provider fakes: the CLI panel
// installs a missing CLI (and shows npm's refusal of another), the OpenCode sign-in runs in its
// terminal, an identity becomes the active one so the prompt bar can send, and the model picker
// lists the models the cache fetched. Every section is shot in both themes.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { ARTIFACTS, appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'
import { startProviderFakes } from '../lib/providerFakes.mjs'

const DB = 'sqlite:velquist.db'
const select = async (page, query) => (await invoke(page, 'plugin:sql|select', { db: DB, query, values: [] })).ok
const git = (cwd, ...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd })

async function useTheme(page, theme) {
  await page.locator(`[data-theme-choice="${theme}"]`).click()
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme)
}

describe('the settings view', () => {
  const clis = makeFakeClis({
    missing: ['codex', 'opencode'],
    npm: true,
    scenario: {
      runs: [
        { cli: 'claude', argsContain: '--version', steps: [{ line: '2.1.0 (Claude Code)' }], interactive: false },
        { argsContain: '--version', steps: [{ line: '0.9.1' }], interactive: false },
        {
          cli: 'opencode',
          argsContain: 'auth',
          interactive: false,
          steps: [
            { raw: '\u001b[1mSelect provider\u001b[0m\r\n  OpenAI\r\n' },
            { sleep: 400 },
            {
              transcript: {
                dir: '{cwd}/.local/share/opencode',
                file: 'auth.json',
                noHeader: true,
                records: [{ openai: { type: 'oauth', access: 'fake-access', refresh: 'fake-refresh' } }],
              },
            },
            { raw: 'Login successful\r\n' },
          ],
        },
      ],
    },
  })
  let providers
  let run

  before(async () => {
    providers = await startProviderFakes()
    run = appOnHome({ env: { ...clis.env, ...providers.env, FAKE_NPM_REFUSE: '@openai/codex', FAKE_NPM_DELAY: '1' } })
    await run.start()
    await run.app.page.getByRole('link', { name: 'Settings' }).click()
    await byTestId(run.app.page, 'settings-view').waitFor()
  })

  after(async () => {
    await run?.finish()
    providers?.stop()
    clis.remove()
  })

  it('lists installed and missing CLIs, installs one with npm, and shows npm\'s refusal of another', async () => {
    const page = run.app.page
    const panel = byTestId(page, 'cli-status-panel')
    const row = (name) => panel.locator(`[data-cli="${name}"]`)
    await row('claude').getByText('2.1.0 (Claude Code)').waitFor()
    assert.equal(await row('cursor').innerText(), 'Cursor\n0.9.1')
    await row('opencode').getByRole('button', { name: 'Install' }).click()
    await row('opencode').getByRole('button', { name: 'Installing...' }).waitFor()
    assert.equal(await row('codex').getByRole('button', { name: 'Install' }).isDisabled(), true, 'one install at a time')
    await useTheme(page, 'dark')
    await page.locator('[data-settings-section="Agent CLIs"]').screenshot({ path: join(ARTIFACTS, 'settings-agent-clis-installing-dark.png'), animations: 'disabled' })

    await row('opencode').getByText('0.9.1').waitFor({ timeout: 20_000 })
    assert.equal(await panel.getByText('Detecting installed CLIs...').count(), 0, 'a re-detection keeps the list on screen')
    await row('codex').getByRole('button', { name: 'Install' }).click()
    await byTestId(page, 'cli-install-error').getByText('npm ERR! code EACCES').waitFor({ timeout: 20_000 })
    assert.equal(await row('codex').getByRole('button', { name: 'Install' }).isEnabled(), true)
    await useTheme(page, 'light')
    await page.locator('[data-settings-section="Agent CLIs"]').screenshot({ path: join(ARTIFACTS, 'settings-agent-clis-install-failed-light.png'), animations: 'disabled' })
    const npmCalls = readFileSync(join(clis.root, 'records', 'npm.log'), 'utf8').trim().split('\n')
    assert.deepEqual(npmCalls, ['install -g opencode-ai', 'install -g @openai/codex'])
  })

  it('signs OpenCode in through "opencode auth login" in its terminal and reads the login back when it ends', async () => {
    const page = run.app.page
    const section = byTestId(page, 'cli-auth-section')
    const status = byTestId(page, 'cli-auth-row')
    await status.getByText('Not set up').waitFor()
    await section.getByRole('button', { name: 'Setup' }).click()
    const terminal = byTestId(page, 'cli-auth-terminal')
    await terminal.getByText('Select provider').waitFor({ timeout: 20_000 })
    await status.getByText('Authenticated').waitFor({ timeout: 20_000 })
    await terminal.getByText('Login successful').waitFor()
    assert.equal(await status.getByText('openai', { exact: true }).count(), 1, 'the provider chip')
    for (const theme of ['light', 'dark']) {
      await useTheme(page, theme)
      await page.locator('[data-settings-section="CLI Authentication"]').screenshot({ path: join(ARTIFACTS, `settings-cli-auth-terminal-${theme}.png`), animations: 'disabled' })
    }
    const start = clis.records().find((r) => r.cli === 'opencode' && r.argv.includes('auth'))
    assert.deepEqual(start.argv, ['auth', 'login'])
    assert.equal(start.cwd, run.home)
    await section.getByRole('button', { name: 'Close' }).click()
    await terminal.waitFor({ state: 'detached' })
    await section.getByRole('button', { name: 'Re-configure' }).waitFor()
  })

  it('makes the first identity active, so a project without one can send, and lists the fetched models in the picker', async () => {
    const page = run.app.page
    const manager = byTestId(page, 'identity-manager')
    await manager.getByRole('button', { name: 'New Identity' }).click()
    await byTestId(page, 'identity-name').fill('acme')
    await byTestId(page, 'identity-name').press('Enter')
    const card = byTestId(page, 'identity-card')
    await card.locator('[data-testid="identity-active"]').waitFor()
    await byTestId(page, 'nav-rail').getByText('acme').waitFor()
    await card.getByRole('button', { name: '+ Add credential' }).click()
    await byTestId(page, 'credential-api-key').fill('good-anthropic')
    await byTestId(page, 'credential-save').click()
    await card.locator('[data-testid="credential-row"]').getByText('Anthropic Key').waitFor()

    const repo = join(run.home, 'work', 'shop')
    mkdirSync(repo, { recursive: true })
    writeFileSync(join(repo, 'README.md'), 'shop\n')
    git(repo, 'init', '-q', '-b', 'main')
    git(repo, 'add', '.')
    git(repo, 'commit', '-q', '-m', 'first')
    const added = await invoke(page, 'plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
      values: ['p1', 'shop', repo],
    })
    assert.equal(added.err, undefined)
    await page.reload()
    await page.locator('[data-project-id="p1"]').click()
    const bar = byTestId(page, 'prompt-bar')
    await bar.waitFor()
    await byTestId(page, 'prompt-input').fill('add a total')
    await page.waitForFunction(() => !document.querySelector('[data-testid="prompt-send"]')?.disabled, null, { timeout: 10_000 })
    assert.equal(await byTestId(page, 'readiness').count(), 0, 'no readiness warning with the active identity')

    // The model cache: the picker's refresh asks the provider fake with the identity's key.
    await bar.getByTitle('Refresh available models').click()
    const picker = bar.getByLabel('Model')
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid="prompt-bar"] select[aria-label="Model"] option')].some((o) => o.textContent.trim() === 'Claude Sonnet 4.5'),
      null,
      { timeout: 15_000 },
    )
    const values = await picker.locator('option').evaluateAll((all) => all.map((o) => o.value))
    assert.deepEqual(values.slice().sort(), ['', 'claude-haiku-4-5', 'claude-sonnet-4-5'])
    assert.equal(values[0], '', '"Default" comes first')
    const cached = await select(page, "SELECT provider, model_id FROM provider_models WHERE provider = 'anthropic' ORDER BY model_id")
    assert.deepEqual(cached.map((r) => r.model_id), ['claude-haiku-4-5', 'claude-sonnet-4-5'])
    await picker.selectOption({ label: 'Claude Sonnet 4.5' })
    await screenshot(page, 'prompt-bar-models-dark')
    assert.deepEqual(run.app.problems, [])
  })

  it('shoots every section in both themes', async () => {
    const page = run.app.page
    await page.getByRole('link', { name: 'Settings' }).click()
    await byTestId(page, 'identity-card').waitFor()
    const sections = page.locator('[data-settings-section]')
    const names = await sections.evaluateAll((all) => all.map((s) => s.dataset.settingsSection))
    assert.deepEqual(names, ['Appearance', 'Learning Mode', 'Agent CLIs', 'CLI Authentication', 'Dev Servers', 'Terminal Recovery', 'Identities'])
    for (const theme of ['dark', 'light']) {
      await useTheme(page, theme)
      await screenshot(page, `settings-page-${theme}`)
      for (const [i, name] of names.entries()) {
        const slug = name.toLowerCase().replace(/\s+/g, '-')
        await sections.nth(i).screenshot({ path: join(ARTIFACTS, `settings-section-${slug}-${theme}.png`), animations: 'disabled' })
      }
    }
  })

  it('says why an identity a project still uses cannot be deleted, and keeps it', async () => {
    const page = run.app.page
    const [identity] = await select(page, "SELECT id FROM identities WHERE name = 'acme'")
    const set = await invoke(page, 'plugin:sql|execute', { db: DB, query: "UPDATE projects SET default_identity_id = $1 WHERE id = 'p1'", values: [identity.id] })
    assert.equal(set.err, undefined)
    const card = byTestId(page, 'identity-card')
    await card.getByRole('button', { name: 'Delete' }).click()
    await page.getByText('Could not delete acme').waitFor()
    await page.getByText('A project, workstream or scratch session still uses it.').waitFor()
    assert.equal(await card.count(), 1)
    assert.equal((await select(page, 'SELECT id FROM identities')).length, 1)
  })
})
