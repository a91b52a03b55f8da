// The identity manager in the settings view against the local provider fakes: an identity is made,
// a refused key is not stored, an accepted one is listed with its models, and the section is shot
// in both themes.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'
import { startProviderFakes } from '../lib/providerFakes.mjs'

describe('identities and credentials in the settings view', () => {
  let fakes
  let run

  before(async () => {
    fakes = await startProviderFakes()
    run = appOnHome({ env: fakes.env })
    await run.start((home) => {
      writeFileSync(join(home, '.claude.json'), JSON.stringify({ oauthAccount: { emailAddress: 'dev@acme.test', organizationName: 'Acme' } }))
      mkdirSync(join(home, '.aws'))
      writeFileSync(join(home, '.aws', 'config'), '[profile dev]\nregion = eu-west-1\n')
    })
  })

  after(async () => {
    await run?.finish()
    fakes?.stop()
  })

  const rows = (page) => invoke(page, 'plugin:sql|select', { db: 'sqlite:velquist.db', query: 'SELECT provider, auth_type, display_name, available_models FROM provider_credentials', values: [] })

  it('creates an identity, refuses a bad key without storing it, and lists an accepted key with its models', async () => {
    const page = run.app.page
    await page.getByRole('link', { name: 'Settings' }).click()
    const manager = byTestId(page, 'identity-manager')
    await manager.waitFor()
    await manager.getByText('No identities yet. Create one to start using AI agents.').waitFor()

    await manager.getByRole('button', { name: 'New Identity' }).click()
    await byTestId(page, 'identity-name').fill('  acme  ')
    await byTestId(page, 'identity-name').press('Enter')
    const card = byTestId(page, 'identity-card')
    await card.getByText('acme', { exact: true }).waitFor()
    assert.equal(await card.locator('span[aria-hidden="true"]').first().textContent(), 'A')

    await card.getByRole('button', { name: '+ Add credential' }).click()
    await byTestId(page, 'credential-api-key').fill('bad-key')
    await byTestId(page, 'credential-save').click()
    await byTestId(page, 'credential-error').getByText('The key was refused (401)', { exact: true }).waitFor()
    assert.equal(await byTestId(page, 'credential-api-key').inputValue(), 'bad-key', 'the typed key stays for correcting')
    assert.deepEqual((await rows(page)).ok, [])

    await byTestId(page, 'credential-api-key').fill('good-anthropic')
    await byTestId(page, 'credential-save').click()
    const row = byTestId(page, 'credential-row')
    await row.getByText('Anthropic Key').waitFor()
    await row.getByText(/\(\d+ models\)/).waitFor()
    const stored = (await rows(page)).ok
    assert.equal(stored.length, 1)
    assert.deepEqual([stored[0].provider, stored[0].auth_type, stored[0].display_name], ['anthropic', 'api_key', 'Anthropic Key'])
    assert.ok(JSON.parse(stored[0].available_models).length > 0)
    assert.equal(await byTestId(page, 'credential-unverified').count(), 0)

    // Entering the same accepted key again updates its row instead of adding one.
    await card.getByRole('button', { name: '+ Add credential' }).click()
    await byTestId(page, 'credential-api-key').fill('good-anthropic')
    await byTestId(page, 'credential-save').click()
    await card.getByRole('button', { name: '+ Add credential' }).waitFor()
    assert.equal((await rows(page)).ok.length, 1)

    await card.getByRole('button', { name: '+ Add credential' }).click()
    for (const theme of ['dark', 'light']) {
      await page.locator(`[data-theme-choice="${theme}"]`).click()
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme)
      await manager.scrollIntoViewIfNeeded()
      await screenshot(page, `settings-identities-${theme}`)
    }
    assert.deepEqual(run.app.problems, [])
  })

  it('links a Claude login and an AWS profile found on the machine, and hides them once linked', async () => {
    const page = run.app.page
    const card = byTestId(page, 'identity-card')
    const panel = card.locator('[data-testid="detection-panel"]')
    await panel.locator('[data-testid="detected-claude"]').getByText('dev@acme.test').waitFor()
    await panel.locator('[data-testid="detected-claude"]').click()
    await panel.locator('[data-testid="detected-aws"]').filter({ hasText: 'AWS dev' }).click()
    await screenshot(page, 'settings-detection-light')
    await panel.locator('[data-testid="link-selected"]').click()
    await card.getByText('Claude Code (dev@acme.test)').waitFor()
    await card.getByText('Bedrock (dev)').waitFor()
    assert.equal(await panel.locator('[data-testid="detected-claude"]').count(), 0)
    assert.equal(await panel.locator('[data-testid="detected-aws"]').count(), 0)
    assert.equal(await panel.locator('[data-testid="link-selected"]').count(), 0, 'nothing is left to link twice')
    const aws = (await invoke(page, 'plugin:sql|select', {
      db: 'sqlite:velquist.db',
      query: "SELECT aws_profile_name, aws_region FROM provider_credentials WHERE provider = 'bedrock'",
      values: [],
    })).ok
    assert.deepEqual(aws, [{ aws_profile_name: 'dev', aws_region: 'eu-west-1' }])
    await page.locator('[data-theme-choice="dark"]').click()
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    await card.scrollIntoViewIfNeeded()
    await screenshot(page, 'settings-identity-linked-dark')

    // The agent CLI panel: none of the CLIs is on this home's PATH, so each offers its install.
    const clis = byTestId(page, 'cli-status-panel')
    await clis.locator('[data-cli="claude"]').getByRole('button', { name: 'Install' }).waitFor()
    for (const theme of ['dark', 'light']) {
      await page.locator(`[data-theme-choice="${theme}"]`).click()
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme)
      await clis.scrollIntoViewIfNeeded()
      await screenshot(page, `settings-agent-clis-${theme}`)
    }
  })

  it('signs in to OpenAI through the browser and stores the sign-in as a credential', async () => {
    const page = run.app.page
    const card = byTestId(page, 'identity-card')
    const opener = card.getByRole('button', { name: '+ Add credential' })
    if ((await opener.count()) > 0) await opener.click()
    await byTestId(page, 'credential-provider').selectOption('openai')
    await card.getByRole('button', { name: 'Sign in with OpenAI' }).click()
    await card.locator('[data-testid="credential-row"]').filter({ hasText: 'codex_oauth' }).waitFor({ timeout: 30_000 }).catch(async (e) => {
      await screenshot(page, 'settings-openai-signin-failed')
      throw e
    })
    const [row] = (await invoke(page, 'plugin:sql|select', {
      db: 'sqlite:velquist.db',
      query: "SELECT id, vault_ref, refresh_vault_ref, token_expires_at FROM provider_credentials WHERE auth_type = 'codex_oauth'",
      values: [],
    })).ok
    assert.equal(row.vault_ref, `cred-${row.id}`)
    assert.equal(row.refresh_vault_ref, `cred-refresh-${row.id}`)
    assert.ok(row.token_expires_at > Date.now(), 'the expiry is a time to come, in milliseconds')
    assert.deepEqual(run.app.problems, [])
  })
})
