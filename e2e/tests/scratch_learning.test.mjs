// The scratch pad and learning mode through the whole app with the fake agent CLIs: a scratch
// session runs in the home folder, a follow-up stops the run before it, the session is renamed
// and reopened after a restart; learning mode turns a workstream agent's tool calls into a
// suggestion, the tutor (in a private folder of its own) explains it and fills the glossary.
// Screenshots of both in both themes.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, invoke, screenshot } from '../lib/app.mjs'

const DB = 'sqlite:velquist.db'
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim()
const init = { line: { type: 'system', subtype: 'init', session_id: '{sessionId}' } }
const assistant = (...content) => ({ line: { type: 'assistant', message: { content } } })
const text = (t) => assistant({ type: 'text', text: t })
const result = { line: { type: 'result', subtype: 'success', cost_usd: 0.001, result: 'done' } }

const TUTOR_ANSWER = [
  'The agent changed how the cart adds up its items.',
  'It replaced a loop with a reduce call, which folds the list into one total.',
  'CONCEPTS: ["reduce", "Pure function"]',
].join('\n')

const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

async function sql(page, query, values = []) {
  const answer = await invoke(page, 'plugin:sql|select', { db: DB, query, values })
  assert.equal(answer.err, undefined, answer.err)
  return answer.ok
}

async function bothThemes(page, name) {
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
    await screenshot(page, `${name}-${scheme}`)
  }
}

describe('scratch sessions and learning mode with the fake agents', () => {
  const fakes = makeFakeClis({
    scenario: {
      runs: [
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'say hello from the scratch pad',
          steps: [
            init,
            text('Fake claude received: say hello'),
            {
              writeFile: 'greeting.txt',
              content: 'hello\n',
              ...assistant({ type: 'tool_use', name: 'Write', input: { file_path: '{cwd}/greeting.txt', content: 'hello\n' } }),
            },
            result,
          ],
        },
        { cli: 'claude', mode: 'headless', promptContains: 'slow task', steps: [init, text('Working on the slow task...'), { sleep: 60_000 }] },
        { cli: 'claude', mode: 'headless', promptContains: 'Explain what happened', steps: [init, text(TUTOR_ANSWER), result] },
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'Define this software concept',
          steps: [init, text('A reduce call folds a list into one value.\nIt is used to total, group or merge items.'), result],
        },
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'Please explain this in detail',
          steps: [init, text('The agent opened the cart module.\nReading it first shows what the code does today.'), result],
        },
        {
          cli: 'claude',
          mode: 'headless',
          promptContains: 'sum the cart',
          steps: [
            init,
            assistant({ type: 'thinking', thinking: 'The cart total needs a reduce.' }),
            assistant({ type: 'tool_use', name: 'Read', input: { file_path: '{cwd}/src/cart.ts' } }),
            assistant({ type: 'tool_use', name: 'Edit', input: { file_path: '{cwd}/src/cart.ts', old_string: 'a', new_string: 'b' } }),
            text('The cart now sums its items with reduce.'),
            result,
          ],
        },
      ],
    },
  })
  const run = appOnHome({ env: fakes.env })
  const tutorFolders = new Set()

  before(async () => {
    await run.start()
    const page = run.app.page
    const repo = join(run.home, 'work', 'shop')
    mkdirSync(join(repo, 'src'), { recursive: true })
    writeFileSync(join(repo, 'src', 'cart.ts'), 'export const items = []\n')
    git(repo, 'init', '-q', '-b', 'main')
    git(repo, 'add', '.')
    git(repo, 'commit', '-q', '-m', 'first')
    const statements = [
      ["INSERT INTO identities (id, name, color, created_at, updated_at) VALUES ('i1', 'Learner', '#16a34a', 1, 1)", []],
      [
        "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, updated_at) VALUES ('c1', 'i1', 'anthropic', 'detected', 'Claude login', 1, 1)",
        [],
      ],
      ["INSERT INTO projects (id, name, path, default_identity_id, created_at, updated_at) VALUES ('p1', 'shop', $1, 'i1', 1, 1)", [repo]],
    ]
    for (const [query, values] of statements) {
      const done = await invoke(page, 'plugin:sql|execute', { db: DB, query, values })
      assert.equal(done.err, undefined, done.err)
    }
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
  })

  after(async () => {
    await run.finish()
    fakes.remove()
    for (const folder of tutorFolders) rmSync(folder, { recursive: true, force: true })
  })

  async function openScratch() {
    const page = run.app.page
    // The active identity's row joins the rail once identities have loaded and moves the links above
    // it: a click aimed before that lands on the link below.
    await byTestId(page, 'nav-rail').getByText('Learner', { exact: true }).waitFor()
    await page.locator('a[title="Scratch Pad"]').click()
    await byTestId(page, 'scratch-view').waitFor()
    return page
  }

  async function send(page, prompt) {
    await byTestId(page, 'scratch-input').fill(prompt)
    await byTestId(page, 'scratch-input').press('Enter')
  }

  it('runs a session in the home folder with a dropped file, renames it, and reopens it after a restart', async () => {
    let page = await openScratch()
    await byTestId(page, 'scratch-empty').waitFor()
    // Without a session a dropped file waits under the pad's own staging id.
    const dataTransfer = await page.evaluateHandle(() => {
      const transfer = new DataTransfer()
      transfer.items.add(new File(['remember the tax\n'], 'notes.txt', { type: 'text/plain' }))
      return transfer
    })
    await byTestId(page, 'scratch-drop-zone').dispatchEvent('dragover', { dataTransfer })
    await byTestId(page, 'scratch-drop-zone').dispatchEvent('drop', { dataTransfer })
    const chip = byTestId(page, 'attachment-chip')
    await chip.waitFor()
    const staged = await chip.getAttribute('title')
    assert.match(staged, /\/scratch-\/[0-9a-f]{8}\.txt$/)
    await byTestId(page, 'scratch-input').fill('say hello from the scratch pad')
    await screenshot(page, 'scratch-attachment')
    await send(page, 'say hello from the scratch pad')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText(/Fake claude received:/).waitFor({ timeout: 30_000 })
    const record = await fakes.waitForRecord((r) => r.prompt?.includes('say hello from the scratch pad'))
    assert.equal(record.cwd, run.home)
    // The file moved in with the new session (its own folder, same name), so later turns find it too.
    const [kept] = record.attachments
    assert.equal(record.prompt, `@${kept.path}\nsay hello from the scratch pad`)
    assert.equal(basename(kept.path), basename(staged))
    assert.notEqual(dirname(kept.path), dirname(staged))
    assert.equal(kept.exists, true)
    assert.equal(await chip.count(), 0)
    // The agent's file change is drawn in the chat, its path relative to the session's folder.
    const change = chat.locator('[data-testid="file-change-row"]')
    await change.waitFor({ timeout: 30_000 })
    assert.match(await change.innerText(), /^±?\s*greeting\.txt/)
    const tab = byTestId(page, 'scratch-tab')
    await page.waitForFunction(() => document.querySelector('[data-testid="scratch-tab"]')?.dataset.status === 'complete', null, {
      timeout: 30_000,
    })

    await tab.locator('[data-action="rename"]').click()
    await byTestId(page, 'scratch-rename-input').fill('Greeting check')
    await byTestId(page, 'scratch-rename-input').press('Enter')
    await tab.getByText('Greeting check').waitFor()
    const [row] = await sql(page, 'SELECT title, status, cwd FROM scratch_sessions')
    assert.deepEqual(row, { title: 'Greeting check', status: 'complete', cwd: run.home })
    await bothThemes(page, 'scratch')

    await run.restart()
    page = await openScratch()
    await byTestId(page, 'scratch-tab').getByText('Greeting check').click()
    await byTestId(page, 'chat-output').getByText(/Fake claude received:/).waitFor()
    await byTestId(page, 'chat-output').locator('[data-testid="file-change-row"]').getByText('greeting.txt').waitFor()
    assert.equal(await byTestId(page, 'chat-prompt').innerText().then((t) => t.includes('say hello from the scratch pad')), true)
    assert.deepEqual(run.app.problems, [])
  })

  it('a follow-up stops the run still going before it continues the conversation', async () => {
    const page = await openScratch()
    // A new session: the restored one has finished, so the pad starts another.
    await send(page, 'a slow task')
    await byTestId(page, 'chat-output').getByText('Working on the slow task...').waitFor({ timeout: 30_000 })
    const first = await fakes.waitForRecord((r) => r.prompt?.includes('a slow task'))
    await byTestId(page, 'scratch-send').getByText('Follow up').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="scratch-input"]')?.placeholder === 'Send follow-up...')
    await send(page, 'then wrap it up')
    const second = await fakes.waitForRecord((r) => r.prompt?.includes('then wrap it up'))
    assert.equal(alive(first.pid), false, 'the first run was stopped')
    assert.equal(second.cwd, run.home)
    assert.ok(second.argv.includes('--continue'), second.argv.join(' '))
    await byTestId(page, 'follow-up').getByText('then wrap it up').waitFor()
    await byTestId(page, 'chat-output').getByText('Fake claude received: then wrap it up').waitFor({ timeout: 30_000 })
    await page.setViewportSize({ width: 860, height: 640 })
    await bothThemes(page, 'scratch-follow-up-narrow')
    await page.setViewportSize({ width: 1280, height: 720 })
  })

  it('learning mode turns an agent’s tool calls into a lesson from a tutor in a private folder', async () => {
    const page = run.app.page
    await page.locator('a[title="Settings"]').click()
    await page.locator('[data-persona="maker"]').click()
    await page.waitForFunction(() => document.querySelector('[data-persona="maker"]')?.getAttribute('aria-checked') === 'true')
    await byTestId(page, 'persona-selector').scrollIntoViewIfNeeded()
    await bothThemes(page, 'learning-persona')

    await page.locator('[data-project-id="p1"]').click()
    await byTestId(page, 'project-view').waitFor()
    await page.keyboard.press('Control+k')
    await byTestId(page, 'palette-input').fill('sum the cart')
    await page.keyboard.press('Enter')
    await byTestId(page, 'chat-output').getByText('The cart now sums its items with reduce.').waitFor({ timeout: 30_000 })

    // The run's exit flushes its actions at once into a suggestion.
    await page.locator('[data-tab="learning"]').click()
    // With room for them, every tab keeps its name beside its sign.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="activity-panel"] [data-tab]').length === 4)
    assert.deepEqual(
      (await page.locator('[data-testid="activity-panel"] [data-tab]').allInnerTexts()).map((t) => t.replace(/[^A-Za-z]/g, '')),
      ['Activity', 'Learning', 'Today', 'Git'],
    )
    const card = byTestId(page, 'topic-card')
    await card.waitFor({ timeout: 15_000 })
    assert.equal(await card.locator('h3').innerText(), 'TypeScript: cart.ts')
    await card.locator('[data-action="accept"]').click()

    const explanation = byTestId(page, 'explanation-card')
    await explanation.waitFor({ timeout: 30_000 })
    assert.equal(await explanation.locator('h3').innerText(), 'The agent changed how the cart adds up its items.')
    assert.deepEqual(await explanation.locator('[data-testid="concept-pill"]').allInnerTexts(), ['reduce', 'Pure function'])
    await byTestId(page, 'learning-group').locator('h2').getByText('sum the cart').waitFor()

    const tutor = await fakes.waitForRecord((r) => r.prompt?.includes('Explain what happened'))
    tutorFolders.add(tutor.cwd)
    assert.match(tutor.cwd, /\/velquist-tutor-[^/]+$/)
    assert.ok(!tutor.cwd.startsWith(run.home), tutor.cwd)
    assert.equal(statSync(tutor.cwd).mode & 0o777, 0o700)
    assert.deepEqual(readdirSync(tutor.cwd), [])
    assert.match(tutor.prompt, /^You are a coding mentor/)
    assert.match(tutor.prompt, /\[tool_call\] Tool: Read — .*\n\[file_change\] File: src\/cart.ts — Edit$/)
    await bothThemes(page, 'learning-feed')

    // The glossary holds both concepts; the tutor writes a definition on request.
    await explanation.locator('[data-testid="concept-pill"]').first().click()
    const glossary = byTestId(page, 'glossary')
    await glossary.waitFor()
    assert.equal(await byTestId(page, 'glossary-search').inputValue(), 'reduce')
    await byTestId(page, 'glossary-search').fill('')
    const entries = glossary.locator('[data-testid="glossary-entry"]')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="glossary-entry"]').length === 2)
    assert.deepEqual(await entries.locator('h3').allInnerTexts(), ['pure function', 'reduce'])
    await entries.filter({ hasText: 'reduce' }).locator('[data-action="generate"]').click()
    await glossary.getByText('A reduce call folds a list into one value. It is used to total, group or merge items.').waitFor({ timeout: 30_000 })
    const rows = await sql(page, 'SELECT term, hit_count, definition <> \'\' AS defined FROM glossary ORDER BY term')
    assert.deepEqual(rows, [
      { term: 'pure function', hit_count: 1, defined: 0 },
      { term: 'reduce', hit_count: 1, defined: 1 },
    ])
    await bothThemes(page, 'learning-glossary')
    for (const r of fakes.records()) if (/velquist-tutor-/.test(r.cwd)) tutorFolders.add(r.cwd)

    // A "?" beside a tool call asks the tutor about that one call.
    await page.locator('[data-testid="tool-row"]').filter({ hasText: 'Read' }).locator('[data-testid="explain-icon"]').click()
    const popover = byTestId(page, 'explain-popover')
    await popover.getByText('The agent opened the cart module.').waitFor({ timeout: 30_000 })
    await bothThemes(page, 'learning-explain')
    await page.keyboard.press('Escape')
    await popover.waitFor({ state: 'detached' })
    for (const r of fakes.records()) if (/velquist-tutor-/.test(r.cwd)) tutorFolders.add(r.cwd)
    assert.deepEqual(run.app.problems, [])
  })
})
