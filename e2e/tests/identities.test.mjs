// The identity manager in the settings view against the local provider fakes: an identity is made,
// a refused key is not stored, an accepted one is listed with its models, and the section is shot
// in both themes.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'

const FAKES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'providers', 'fake_services.py')

async function startFakes() {
  const folder = mkdtempSync(join(tmpdir(), 'velquist-fakes-'))
  const portFile = join(folder, 'port')
  const child = spawn('python3', [FAKES, portFile], { stdio: 'ignore' })
  for (let i = 0; i < 100 && !existsSync(portFile); i++) await new Promise((r) => setTimeout(r, 50))
  let port = ''
  for (let i = 0; i < 100 && port === ''; i++) {
    port = readFileSync(portFile, 'utf8').trim()
    if (port === '') await new Promise((r) => setTimeout(r, 50))
  }
  return {
    url: `http://127.0.0.1:${port}`,
    stop() {
      child.kill()
      rmSync(folder, { recursive: true, force: true })
    },
  }
}

describe('identities and credentials in the settings view', { timeout: 180_000 }, () => {
  let fakes
  let run

  before(async () => {
    fakes = await startFakes()
    run = appOnHome({ env: { VELQUIST_ANTHROPIC_BASE_URL: fakes.url, VELQUIST_OPENAI_BASE_URL: fakes.url } })
    await run.start()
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
    await byTestId(page, 'credential-error').getByText('API returned status 401 Unauthorized').waitFor()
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
})
