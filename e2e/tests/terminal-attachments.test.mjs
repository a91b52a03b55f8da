// Files dropped on a terminal workstream's panel: the fake claude's terminal keeps a PNG and a text
// file in the tray (with a thumbnail) and the send button hands both to the agent in one message;
// a text file alone is typed at the prompt as "@path".
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, screenshot } from '../lib/app.mjs'
import { makeRepo, openNewProject } from '../lib/repo.mjs'

// A 2x2 red PNG.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=='

const fakes = makeFakeClis({ scenario: { runs: [] } })

describe('attachments dropped on a terminal workstream', () => {
  const run = appOnHome({ env: fakes.env })
  let repo, panel

  const drop = (files) =>
    run.app.page.evaluateHandle((list) => {
      const transfer = new DataTransfer()
      for (const { name, base64, type } of list) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))
        transfer.items.add(new File([bytes], name, { type }))
      }
      return transfer
    }, files)
  async function dropOnPanel(files) {
    const dataTransfer = await drop(files)
    await panel.dispatchEvent('dragover', { dataTransfer })
    await byTestId(run.app.page, 'attachments-drop-hint').waitFor()
    await panel.dispatchEvent('drop', { dataTransfer })
    // The drop handler marks the panel busy before it returns; it is done once every file is saved
    // and the tray holds them (or their paths are typed).
    await panel.locator('[data-testid="terminal-attachments"]:not([aria-busy])').waitFor()
  }

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { 'cart.ts': 'export const total = 1\n' })
    })
    const page = run.app.page
    await openNewProject(page, repo)
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    panel = byTestId(page, 'terminal-panel').filter({ visible: true })
    await panel.locator('.xterm-rows').getByText(/Fake claude ready/).waitFor({ timeout: 30_000 })
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  it('keeps a PNG and a text file in the tray and sends both in one message', async () => {
    const page = run.app.page
    await dropOnPanel([
      { name: 'shot.png', base64: PNG, type: 'image/png' },
      { name: 'my notes.txt', base64: btoa('remember the tax\n'), type: 'text/plain' },
    ])
    const tray = byTestId(page, 'attachments-tray')
    await tray.waitFor()
    assert.equal(await byTestId(page, 'attachments-drop-hint').count(), 0)
    // The tray names the saved copies (the app gives them names of its own), in drop order.
    const names = await tray.locator('[data-testid="attachment"] .truncate').allInnerTexts()
    assert.equal(names.length, 2)
    assert.match(names[0], /\.png$/)
    assert.match(names[1], /\.txt$/)
    await tray.locator('[data-testid="attachment-thumbnail"]').waitFor()
    assert.ok(await tray.locator('img').evaluate((img) => img.complete && img.naturalWidth === 2))
    await screenshot(page, 'terminal-attachments-tray')

    await byTestId(page, 'attachments-send').click()
    await tray.waitFor({ state: 'detached' })
    // One turn pasted into the CLI: both files as its own @ references, then the prompt.
    const record = await fakes.waitForRecord((r) => r.mode === 'terminal' && r.inputs?.some((i) => i.pasted))
    const turn = record.inputs.find((i) => i.pasted).text
    const [, image, notes] = /^@(\/\S+\.png) @(\/\S+\.txt) See attached files$/.exec(turn) ?? []
    assert.ok(image && notes, turn)
    assert.equal(readFileSync(image).toString('base64'), PNG)
    assert.equal(readFileSync(notes, 'utf8'), 'remember the tax\n')
    assert.deepEqual(run.app.problems, [])
  })

  it('keeps the page still when the terminal takes the focus', async () => {
    const page = run.app.page
    // Every element scrolled away from its start, and where the project's header sits.
    const layout = () =>
      page.evaluate(() => ({
        scrolled: [...document.querySelectorAll('*')]
          .filter((e) => !e.closest('.xterm-viewport, .xterm-scrollable-element') && (e.scrollTop !== 0 || e.scrollLeft !== 0))
          .map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
        headerTop: document.querySelector('[data-testid="project-header"]')?.getBoundingClientRect().top ?? null,
      }))
    const before = await layout()
    await panel.locator('.xterm-screen').click({ position: { x: 20, y: 20 } })
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'))
    assert.deepEqual(await layout(), before)
  })

  it('types a dropped text file at the prompt as "@path"', async () => {
    const page = run.app.page
    await dropOnPanel([{ name: 'todo.txt', base64: btoa('x\n'), type: 'text/plain' }])
    // The fake reads its prompt raw (no echo): the typed reference shows in what it records once Enter goes.
    assert.equal(await byTestId(page, 'attachments-tray').count(), 0)
    await panel.locator('.xterm').click()
    await page.keyboard.press('Enter')
    const record = await fakes.waitForRecord((r) => r.mode === 'terminal' && r.inputs?.some((i) => /^@\/\S+\.txt\s*$/.test(i.text)))
    assert.ok(record)
    await screenshot(page, 'terminal-attachments-typed')
  })
})
