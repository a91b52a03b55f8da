// The three prompt boxes (project chat, scratch pad, editor chat) show one focus ring when their
// text box has the focus: the box's accent border, not the page-wide outline on the text box inside
// it as well. Screenshots of each focused box in both themes.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, ARTIFACTS, byTestId, invoke, openProjectEditor, settle, waitUntil } from '../lib/app.mjs'

const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' })
const fakes = makeFakeClis({ scenario: { runs: [] } })

/** The focused field's outline and its box's border, with the accent as the page resolves it. */
function ringsOf(page, fieldId, zoneId) {
  return page.evaluate(
    ([field, zone]) => {
      const probe = document.createElement('div')
      probe.style.color = 'var(--velquist-accent)'
      document.body.append(probe)
      const accent = getComputedStyle(probe).color
      probe.remove()
      const input = document.querySelector(`[data-testid="${field}"]`)
      const box = getComputedStyle(document.querySelector(`[data-testid="${zone}"]`))
      return {
        focused: document.activeElement === input && input.matches(':focus-visible'),
        fieldOutline: getComputedStyle(input).outlineStyle,
        boxBorderIsAccent: box.borderTopColor === accent,
      }
    },
    [fieldId, zoneId],
  )
}

describe('focus rings on the prompt boxes', () => {
  const run = appOnHome({ env: fakes.env })

  before(async () => {
    let repo
    await run.start((home) => {
      repo = join(home, 'work', 'shop')
      mkdirSync(join(repo, 'src'), { recursive: true })
      writeFileSync(join(repo, '.gitignore'), '.velquist/\n')
      writeFileSync(join(repo, 'src', 'cart.ts'), 'export const items = []\n')
      git(repo, 'init', '-q', '-b', 'main')
      git(repo, 'add', '.')
      git(repo, 'commit', '-q', '-m', 'first')
    })
    const added = await invoke(run.app.page, 'plugin:sql|execute', {
      db: 'sqlite:velquist.db',
      query: 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
      values: ['p1', 'shop', repo],
    })
    assert.equal(added.err, undefined)
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  async function expectOneRing(name, fieldId, zoneId, shotOf) {
    const page = run.app.page
    // Reached by keyboard, the way the page-wide focus style is meant to show. Again while a view
    // still settling after its load takes the focus elsewhere.
    await waitUntil(async () => {
      await byTestId(page, fieldId).click()
      await page.keyboard.press('Shift+Tab')
      await page.keyboard.press('Tab')
      await settle(page)
      return (await ringsOf(page, fieldId, zoneId)).focused
    }, { what: `${fieldId} focused from the keyboard` })
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      mkdirSync(ARTIFACTS, { recursive: true })
      await shotOf(page).screenshot({ path: join(ARTIFACTS, `focus-${name}-${scheme}.png`), animations: 'disabled' })
      assert.deepEqual(await ringsOf(page, fieldId, zoneId), { focused: true, fieldOutline: 'none', boxBorderIsAccent: true }, scheme)
    }
  }

  it('the project chat’s prompt bar', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.reload()
    await byTestId(page, 'project-view').waitFor()
    await expectOneRing('prompt-bar', 'prompt-input', 'prompt-drop-zone', (p) => byTestId(p, 'prompt-bar'))
  })

  it('the scratch pad’s prompt bar', async () => {
    const page = run.app.page
    await page.locator('a[title="Scratch Pad"]').click()
    await byTestId(page, 'scratch-view').waitFor()
    await expectOneRing('scratch', 'scratch-input', 'scratch-drop-zone', (p) => byTestId(p, 'scratch-drop-zone').locator('..'))
  })

  it('the editor chat’s message box', async () => {
    const page = run.app.page
    await openProjectEditor(page)
    await byTestId(page, 'file-tree').locator('[data-path="src"]').click()
    await byTestId(page, 'file-tree').locator('[data-path="src/cart.ts"]').click()
    await byTestId(page, 'code-editor').locator('.cm-editor').waitFor()
    await page.locator('[data-action="open-chat"]').click()
    await byTestId(page, 'editor-chat').waitFor()
    await expectOneRing('editor-chat', 'editor-chat-input', 'editor-chat-drop-zone', (p) =>
      byTestId(p, 'editor-chat-drop-zone').locator('..'),
    )
  })
})
