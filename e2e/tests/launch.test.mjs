// The main road in Chromium with the fake agent CLIs: a prompt launched from the palette becomes a
// workstream with its own worktree and branch, the fake claude's streamed reply shows in its chat
// and the run ends complete; a follow-up continues the conversation; archiving keeps a dirty
// worktree's work as a commit on the branch; after a restart the rows are back and the checkpoint
// loop saves an open worktree at once.
import assert from 'node:assert/strict'
import { existsSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot, waitUntil } from '../lib/app.mjs'
import { addSignedInIdentity, DB, git, makeRepo, openNewProject } from '../lib/repo.mjs'

const chatOf = (page) => byTestId(page, 'chat-output')
const select = async (page, query, values = []) => (await invoke(page, 'plugin:sql|select', { db: DB, query, values })).ok

const assistant = (content) => ({ type: 'assistant', message: { content } })
const fakes = makeFakeClis({
  scenario: {
    runs: [
      {
        cli: 'claude',
        mode: 'headless',
        promptContains: 'cart',
        once: true,
        steps: [
          { line: { type: 'system', subtype: 'init', session_id: '{sessionId}', model: 'claude-fake' } },
          { line: assistant([{ type: 'thinking', thinking: 'The total is summed before the discount.' }]) },
          { split: assistant([{ type: 'text', text: 'Looking at the cart total now.' }]), at: [20, 45], gap: 80 },
          { line: assistant([{ type: 'tool_use', name: 'Edit', input: { file_path: '{cwd}/cart.ts', old_string: 'a', new_string: 'b' } }]) },
          { line: assistant([{ type: 'text', text: 'Fixed: the discount applies first.' }]) },
          { line: { type: 'result', subtype: 'success', result: 'done', cost_usd: 0.0012 } },
        ],
      },
    ],
  },
})

describe('a workstream launched from the palette', () => {
  const run = appOnHome({ env: fakes.env })
  let repo
  let first

  async function launch(page, prompt) {
    await page.keyboard.press('Control+k')
    await byTestId(page, 'command-palette').waitFor()
    await byTestId(page, 'palette-input').fill(prompt)
    await page.keyboard.press('Enter')
    await byTestId(page, 'command-palette').waitFor({ state: 'detached' })
  }
  const rowOf = async (page, description) =>
    (await select(page, 'SELECT * FROM workstreams WHERE description = $1', [description]))[0]

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { 'cart.ts': 'export const total = 1\n' })
    })
    // Enter sends only once the bar's credential check passes.
    await addSignedInIdentity(run.app.page)
    await openNewProject(run.app.page, repo)
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  it('starts in its own worktree and branch, streams the reply into the chat and ends complete', async () => {
    const page = run.app.page
    await launch(page, 'Fix the cart total')
    const tab = byTestId(page, 'workstream-tabs').locator('[data-workstream-id]').first()
    await tab.waitFor()
    const chat = chatOf(page)
    await chat.getByText('Looking at the cart total now.').waitFor({ timeout: 30_000 })
    await chat.getByText('Fixed: the discount applies first.').waitFor()
    await byTestId(page, 'workstream-tabs').locator('[data-status="complete"]').waitFor({ timeout: 30_000 })

    first = await rowOf(page, 'Fix the cart total')
    assert.equal(first.status, 'complete')
    assert.match(first.branch_name, /^velquist\//)
    assert.equal(first.worktree_path, join(repo, '.velquist', 'worktrees', first.branch_name.slice('velquist/'.length)))
    assert.ok(git(repo, 'worktree', 'list').includes(first.worktree_path))
    assert.equal(git(repo, 'branch', '--list', first.branch_name).replace('+', '').trim(), first.branch_name)
    const started = await fakes.waitForRecord((r) => r.prompt === 'Fix the cart total')
    assert.equal(started.cwd, first.worktree_path)

    // Each reply has one row, written half a second after its last chunk.
    const texts = async () =>
      (await select(page, "SELECT content FROM workstream_messages WHERE workstream_id = $1 AND type = 'text' ORDER BY id", [first.id])).map(
        (m) => m.content,
      )
    const wanted = ['Looking at the cart total now.', 'Fixed: the discount applies first.']
    await waitUntil(async () => JSON.stringify(await texts()) === JSON.stringify(wanted), { what: 'both replies stored' }).catch(
      () => {},
    )
    assert.deepEqual(await texts(), wanted)
    await screenshot(page, 'launch-chat-dark')
    assert.deepEqual(run.app.problems, [])
  })

  it('continues the conversation with a follow-up', async () => {
    const page = run.app.page
    await byTestId(page, 'prompt-input').fill('Now add a test')
    await page.keyboard.press('Enter')
    const record = await fakes.waitForRecord((r) => r.prompt === 'Now add a test')
    assert.ok(record.argv.includes('--continue') || record.argv.includes('--resume'), record.argv.join(' '))
    assert.equal(record.cwd, first.worktree_path)
    await chatOf(page).getByText('Fake claude received: Now add a test').waitFor({ timeout: 30_000 })
    await byTestId(page, 'workstream-tabs').locator('[data-status="complete"]').waitFor({ timeout: 30_000 })
    assert.deepEqual(run.app.problems, [])
  })

  it('archiving keeps the dirty worktree’s work as a commit on the branch', async () => {
    const page = run.app.page
    writeFileSync(join(first.worktree_path, 'notes.md'), 'left uncommitted\n')
    await byTestId(page, 'workstream-tabs').locator(`[data-workstream-id="${first.id}"] [data-action="archive"]`).click()
    await byTestId(page, 'archive-dialog').locator('[data-action="confirm"]').click()
    await page.waitForFunction(() => !document.querySelector('[data-testid="workstream-tabs"] [data-workstream-id]'))
    // The tab goes at once, before the row's status is written.
    await waitUntil(async () => (await rowOf(page, 'Fix the cart total')).status === 'archived', {
      what: 'the row to say archived',
    }).catch(() => {})
    assert.equal((await rowOf(page, 'Fix the cart total')).status, 'archived')
    // The folder goes once its work is committed and the worktree removed.
    await waitUntil(() => !existsSync(first.worktree_path), { what: 'the worktree folder to go' }).catch(() => {})
    assert.equal(existsSync(first.worktree_path), false)
    assert.match(git(repo, 'show', '--name-only', '--format=', first.branch_name), /notes\.md/)
  })

  it('after a restart lists the workstreams again, and the checkpoint loop saves an open worktree at once', async () => {
    const page = run.app.page
    await launch(page, 'Add a footer')
    await byTestId(page, 'workstream-tabs').locator('[data-status="complete"]').waitFor({ timeout: 30_000 })
    const second = await rowOf(page, 'Add a footer')
    writeFileSync(join(second.worktree_path, 'footer.html'), '<footer></footer>\n')

    await run.restart()
    const next = run.app.page
    await byTestId(next, 'workstream-card').filter({ hasText: 'Add a footer' }).waitFor()
    await waitUntil(() => /footer\.html/.test(git(repo, 'show', '--name-only', '--format=', second.branch_name)), {
      what: 'a checkpoint commit of the open worktree after the restart',
    })
    assert.match(git(repo, 'log', '-1', '--format=%s', second.branch_name), /checkpoint/i)
    await screenshot(next, 'launch-after-restart')
    assert.deepEqual(run.app.problems, [])
  })
})
