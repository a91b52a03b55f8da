// Stopping a headless turn from the resources panel: the chat and the activity list say the run
// was stopped, with no raw exit code and no error, and the next prompt continues the workstream.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, screenshot } from '../lib/app.mjs'
import { addSignedInIdentity, makeRepo, openNewProject } from '../lib/repo.mjs'

const fakes = makeFakeClis({
  scenario: {
    runs: [
      {
        cli: 'claude',
        mode: 'headless',
        promptContains: 'take your time',
        // Half a turn, then a long wait the user ends.
        steps: [
          { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } },
          { line: { type: 'assistant', message: { content: [{ type: 'text', text: 'Working on it' }] }, session_id: '{sessionId}' } },
          { sleep: 600000 },
        ],
      },
    ],
  },
})

describe('stopping a turn', () => {
  const run = appOnHome({ env: fakes.env })
  let repo

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { 'cart.ts': 'export const total = 1\n' })
    })
    await addSignedInIdentity(run.app.page, ['anthropic'])
    await openNewProject(run.app.page, repo)
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  it('reads as stopped in the chat and the activity list, not as an error', async () => {
    const page = run.app.page
    const bar = byTestId(page, 'prompt-bar')
    await bar.getByLabel('Prompt').fill('take your time')
    await bar.getByLabel('Prompt').press('Enter')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText('Working on it').waitFor({ timeout: 30_000 })
    const record = await fakes.waitForRecord((r) => r.prompt === 'take your time')

    await page.locator('[data-action="resources"]').click()
    const row = byTestId(page, 'resources-panel').locator('[data-process-type="agent"]')
    await row.locator('[data-action="stop"]').click()
    await row.waitFor({ state: 'detached', timeout: 30_000 })
    const tab = byTestId(page, 'workstream-tabs').locator('[data-workstream-id]').first()
    await tab.and(page.locator('[data-status="paused"]')).waitFor()
    await tab.locator('button').first().click()
    await chat.getByText('Stopped', { exact: true }).waitFor({ timeout: 30_000 })
    const shown = await chat.innerText()
    assert.doesNotMatch(shown, /exited:/)
    const recent = await byTestId(page, 'recent').innerText()
    assert.match(recent, /Stopped/)
    assert.doesNotMatch(recent, /Error occurred|Exited with error/)
    assert.throws(() => process.kill(record.pid, 0), 'the agent is gone')
    await screenshot(page, 'chat-stopped')
    assert.deepEqual(run.app.problems, [])
  })
})
