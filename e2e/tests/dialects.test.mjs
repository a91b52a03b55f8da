// Each headless dialect through the whole app: the user picks codex, cursor or opencode in the
// prompt bar's CLI picker and sends a prompt; the fake CLI of that name is started in the
// workstream's worktree, its default turn shows in the chat and the run ends complete.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'
import { addSignedInIdentity } from '../lib/repo.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, HOME: cwd },
  }).trim()

// The picker's value, the start name the app must run, and the dialect the fake then speaks.
const CASES = [
  { pick: 'codex', started: ['codex'], dialect: 'codex' },
  { pick: 'cursor', started: ['cursor-agent', 'agent'], dialect: 'cursor' },
  { pick: 'opencode', started: ['opencode'], dialect: 'opencode' },
]

const fakes = makeFakeClis({ scenario: { runs: [] } })

describe('each headless agent CLI through the chat', () => {
  const run = appOnHome({ env: fakes.env })
  const repos = {}

  before(async () => {
    await run.start((home) => {
      for (const { pick } of CASES) {
        const repo = join(home, 'work', `shop-${pick}`)
        mkdirSync(repo, { recursive: true })
        writeFileSync(join(repo, 'cart.ts'), 'export const total = 1\n')
        git(repo, 'init', '-q', '-b', 'main')
        git(repo, 'add', '.')
        git(repo, 'commit', '-q', '-m', 'first')
        repos[pick] = repo
      }
    })
    const page = run.app.page
    for (const { pick } of CASES) {
      const added = await invoke(page, 'plugin:sql|execute', {
        db: DB,
        query: 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
        values: [`p-${pick}`, `shop-${pick}`, repos[pick]],
      })
      assert.equal(added.err, undefined)
    }
    // Without an identity the prompt bar refuses to send once its check has answered.
    await addSignedInIdentity(page, ['openai', 'cursor'])
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  for (const { pick, started, dialect } of CASES) {
    it(`${pick}: the picked CLI runs, its reply shows in the chat and the run ends complete`, async () => {
      const page = run.app.page
      await page.goto(new URL(`#/projects/p-${pick}`, page.url()).href)
      await page.reload()
      await byTestId(page, 'project-view').waitFor()
      const bar = byTestId(page, 'prompt-bar')
      const picker = bar.getByLabel('Agent CLI')
      // The list comes from the CLI detection; the fake must be found as installed.
      await picker.locator(`option[value="${pick}"]:not([disabled])`).waitFor({ state: 'attached', timeout: 15_000 })
      await picker.selectOption(pick)
      const prompt = `Tidy the cart with ${pick}`
      await byTestId(page, 'prompt-input').fill(prompt)
      await byTestId(page, 'prompt-send').click()

      const record = await fakes.waitForRecord((r) => r.prompt === prompt)
      assert.ok(started.includes(record.cli), `started ${record.cli}`)
      assert.equal(record.dialect, dialect)
      assert.equal(record.mode, 'headless')
      assert.match(record.cwd, /\.velquist\/worktrees\//)

      const chat = byTestId(page, 'chat-output')
      await chat.getByText(`Fake ${dialect} received: ${prompt}`).waitFor({ timeout: 30_000 })
      await byTestId(page, 'workstream-tabs').locator('[data-status="complete"]').waitFor({ timeout: 30_000 })
      const rows = (
        await invoke(page, 'plugin:sql|select', {
          db: DB,
          query: 'SELECT status, agent_cli FROM workstreams WHERE description = $1',
          values: [prompt],
        })
      ).ok
      assert.deepEqual(rows, [{ status: 'complete', agent_cli: pick }])
      await screenshot(page, `dialect-${pick}-chat`)
      assert.deepEqual(run.app.problems, [])
    })
  }
})
