// Attachments in the chat prompt bar with the fake agents, which look for the files they are
// handed as the real CLIs do: a pasted image reaches headless claude as an "@path" reference,
// codex as "--image" and opencode as "--file", a dropped text file as a path or "--file"; a first
// prompt's files move in with the new workstream and stay until it is archived, while the bar's
// staging folder goes once the run has ended; a file over the limit is refused with its message. A
// terminal claude gets a pasted image as an @ reference in the turn pasted into it. A terminal
// agent's captured terminal text is shown in the transcript viewer once its session has ended.
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeFakeClis } from '../../tests/fixtures/fake_clis.mjs'
import { appOnHome, byTestId, screenshot, waitUntil } from '../lib/app.mjs'
import { addSignedInIdentity, makeRepo, openNewProject } from '../lib/repo.mjs'

// A 2x2 red PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=='

const fakes = makeFakeClis({ scenario: { runs: [] } })

describe('attachments in the prompt bars', () => {
  const run = appOnHome({ env: fakes.env })
  let repo

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { 'cart.ts': 'export const total = 1\n' })
    })
    // Enter sends only once the bar's credential check passes.
    await addSignedInIdentity(run.app.page, ['anthropic', 'openai'])
    await openNewProject(run.app.page, repo)
  })
  after(async () => {
    await run.finish()
    fakes.remove()
  })

  async function shootDark(name) {
    const page = run.app.page
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    await screenshot(page, name)
    await page.emulateMedia({ colorScheme: 'light' })
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
  }

  /** The first-prompt bar under the logo: every open workstream of the project is archived first. */
  async function emptyBar(cli) {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'project-view').waitFor()
    const tabs = page.locator('[data-workstream-id] [data-action="archive"]')
    const dialog = byTestId(page, 'archive-dialog')
    await waitUntil(
      async () => {
        const open = await tabs.count()
        if (open === 0) return true
        // The last run's tab can be redrawn as that run ends, and so move or go while it is clicked:
        // a missed click is tried again.
        const clicked = await tabs.first().click({ timeout: 5_000 }).then(() => true, () => false)
        if (clicked && (await dialog.waitFor({ timeout: 5_000 }).then(() => true, () => false))) {
          await dialog.getByRole('button', { name: 'Archive' }).click()
          await dialog.waitFor({ state: 'detached' })
          // Its tab goes once the archive has run; until then it is not clicked again.
          await waitUntil(async () => (await tabs.count()) < open, { timeout: 60_000, what: 'the archived tab to go' })
        }
        return false
      },
      { timeout: 90_000, what: 'every open workstream to be archived' },
    )
    const bar = byTestId(page, 'prompt-bar')
    await byTestId(page, 'project-empty').waitFor()
    await bar.getByLabel('Agent CLI').selectOption(cli)
    return bar
  }

  const pasteImage = (field, base64, type = 'image/png') =>
    field.evaluate(
      (el, [data, mime]) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0))
        const transfer = new DataTransfer()
        transfer.items.add(new File([bytes], 'image.png', { type: mime }))
        el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }))
      },
      [base64, type],
    )

  const dropOn = async (target, files, { shoot } = {}) => {
    const dataTransfer = await run.app.page.evaluateHandle((list) => {
      const transfer = new DataTransfer()
      for (const { name, text, size } of list) {
        transfer.items.add(new File(size ? [new Uint8Array(size)] : [text], name, { type: 'application/octet-stream' }))
      }
      return transfer
    }, files)
    await target.dispatchEvent('dragover', { dataTransfer })
    if (shoot) {
      await target.locator('[data-testid="attachment-drop-hint"]').waitFor()
      await screenshot(run.app.page, shoot)
    }
    await target.dispatchEvent('drop', { dataTransfer })
  }

  /** Pastes the PNG and drops a text file into an empty bar for `cli`, and answers the two staged paths. */
  async function stageTwo(cli, { shoot = false } = {}) {
    const bar = await emptyBar(cli)
    const field = bar.getByLabel('Prompt')
    await pasteImage(field, PNG)
    const zone = bar.locator('[data-testid="prompt-drop-zone"]')
    await dropOn(zone, [{ name: 'my notes.txt', text: 'remember the tax\n' }], shoot ? { shoot: 'prompt-bar-drop-hint' } : {})
    const chips = bar.locator('[data-testid="attachment-chip"]')
    await chips.nth(1).waitFor()
    const staged = await chips.evaluateAll((list) => list.map((c) => c.getAttribute('title')))
    return { bar, field, chips, staged }
  }

  /**
   * The files a first prompt's run was handed: moved in with the new workstream (its own folder,
   * same names), whole, while the bar's staging folder may go at once; and the CLI found every file
   * it looked for when it started.
   */
  function assertKept(record, staged, kept) {
    assert.ok(record.attachments.length > 0 && record.attachments.every((a) => a.exists), JSON.stringify(record.attachments))
    assert.equal(kept.length, staged.length)
    for (const [i, path] of kept.entries()) {
      assert.equal(basename(path), basename(staged[i]))
      assert.notEqual(dirname(path), dirname(staged[i]), 'handed from the staging folder, which the bar cleans')
      assert.match(basename(dirname(path)), /^[0-9a-f]{8}$/)
    }
    assert.equal(readFileSync(kept[0]).toString('base64'), PNG)
    assert.equal(readFileSync(kept[1], 'utf8'), 'remember the tax\n')
  }

  it('a pasted image and a dropped file reach headless claude as references, kept with the workstream until it is archived', async () => {
    const page = run.app.page
    const { bar, field, chips, staged } = await stageTwo('claude', { shoot: true })
    await chips.first().locator('[data-testid="attachment-chip-thumbnail"]').waitFor()
    assert.ok(await chips.first().locator('img').evaluate((img) => img.complete && img.naturalWidth === 2))
    assert.deepEqual(await bar.locator('[data-testid="attachment-chip-name"]').allInnerTexts(), ['Pasted image.png', 'my notes.txt'])
    assert.match(staged[0], /\/prompt-s\/[0-9a-f]{8}\.png$/)
    assert.match(staged[1], /\/prompt-s\/[0-9a-f]{8}\.txt$/)
    assert.equal(readFileSync(staged[0]).toString('base64'), PNG)
    await field.fill('look at these')
    await screenshot(page, 'prompt-bar-attachments')
    await shootDark('prompt-bar-attachments-dark')

    await field.press('Enter')
    const record = await fakes.waitForRecord((r) => r.mode === 'headless' && r.prompt?.includes('look at these'))
    const kept = record.attachments.map((a) => a.path)
    assertKept(record, staged, kept)
    assert.equal(record.prompt, `@${kept[0]}\n@${kept[1]}\nlook at these`)
    await byTestId(page, 'chat-output').getByText('Fake claude received').waitFor({ timeout: 30_000 })
    // The bar's staging folder goes once the run has ended; the workstream keeps its copies for later turns.
    await waitUntil(() => !existsSync(dirname(staged[0])), { what: 'the staged folder to go' })
    assert.equal(readFileSync(kept[0]).toString('base64'), PNG)
    await emptyBar('claude') // archives the workstream
    await waitUntil(() => !existsSync(dirname(kept[0])), { what: "the workstream's folder to go with it" })
    assert.deepEqual(run.app.problems, [])
  })

  it('codex gets a pasted image with --image and a dropped file as a path to read', async () => {
    const { bar, field, staged } = await stageTwo('codex')
    await field.fill('and now codex')
    await field.press('Enter')
    const record = await fakes.waitForRecord((r) => r.cli === 'codex' && r.prompt?.includes('and now codex'))
    const kept = [record.argv[record.argv.indexOf('--image') + 1], /^- (.*)$/m.exec(record.prompt)?.[1]]
    assertKept(record, staged, kept)
    assert.equal(record.prompt, `Read these attached files first:\n- ${kept[1]}\n\nand now codex`)
    // Had the image gone, codex would have told the model so.
    await byTestId(run.app.page, 'chat-output').getByText('Fake codex received: Read these attached files first:').waitFor({ timeout: 30_000 })
    assert.equal(await byTestId(run.app.page, 'chat-output').getByText('could not read the local image').count(), 0)
    assert.equal(await bar.locator('[data-testid="attachment-chip"]').count(), 0)
  })

  it('opencode gets both files with --file and the prompt exactly as typed', async () => {
    const page = run.app.page
    const { field, staged } = await stageTwo('opencode')
    await field.fill('and now "opencode", please')
    await field.press('Enter')
    const record = await fakes.waitForRecord((r) => r.cli === 'opencode' && r.mode === 'headless')
    const kept = record.argv.filter((_, i) => record.argv[i - 1] === '--file')
    assertKept(record, staged, kept)
    // opencode quotes any word of its command line that holds a space; the prompt comes another way.
    assert.equal(record.prompt, 'and now "opencode", please')
    const chat = byTestId(page, 'chat-output')
    await chat.getByText('Fake opencode received: and now "opencode", please').waitFor({ timeout: 30_000 })
    assert.equal(await chat.getByText('File not found').count(), 0)
    assert.deepEqual(run.app.problems, [])
  })

  it('refuses a file over the limit with its message, before reading it', async () => {
    const page = run.app.page
    const bar = await emptyBar('claude')
    await dropOn(bar.locator('[data-testid="prompt-drop-zone"]'), [{ name: 'disk.img', size: 100 * 1024 * 1024 + 1024 * 1024 }])
    const error = bar.locator('[data-testid="prompt-error"]')
    await error.waitFor()
    assert.equal(await error.innerText(), 'Attachment too large: disk.img is 101 MiB (limit 100 MiB)')
    assert.equal(await bar.locator('[data-testid="attachment-chip"]').count(), 0)
    // Nothing of it was saved.
    const staged = join(run.home, 'run', 'velquist', 'attachments', 'prompt-s')
    assert.deepEqual(existsSync(staged) ? readdirSync(staged) : [], [])
    await screenshot(page, 'prompt-bar-too-large')
  })

  it('a terminal claude keeps a pasted image until Send, then gets it as an @ reference in one pasted turn', async () => {
    const page = run.app.page
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    const panel = byTestId(page, 'terminal-panel').filter({ visible: true })
    await panel.locator('.xterm-rows').getByText(/Fake claude ready/).waitFor({ timeout: 30_000 })
    await pasteImage(panel.locator('.xterm-helper-textarea'), PNG)
    const tray = byTestId(page, 'attachments-tray')
    await tray.locator('[data-testid="attachment-thumbnail"]').waitFor()
    await byTestId(page, 'attachments-send').click()
    const record = await fakes.waitForRecord((r) => r.mode === 'terminal' && r.inputs?.some((i) => i.pasted))
    const turn = record.inputs.find((i) => i.pasted).text
    const [, path] = /^@(\S+\.png) See attached files$/.exec(turn) ?? []
    assert.ok(path, turn)
    // The reference is to the pasted image itself, as the CLI reads it.
    assert.equal(readFileSync(path).toString('base64'), PNG)
  })

  it('shows what a terminal agent did in its terminal once its session has ended', async () => {
    const page = run.app.page
    fakes.setScenario({
      runs: [
        {
          cli: 'claude',
          mode: 'terminal',
          interactive: false,
          steps: [
            // A terminal program ends its lines with CR LF itself.
            { crlf: '● Read(cart.ts)' },
            { crlf: '  └ Read 1 line' },
            { crlf: '● Update(cart.ts)' },
            { crlf: '  └ Updated cart.ts with 1 addition and 1 removal' },
            { crlf: '● The total now includes the tax.' },
            { sleep: 800 },
          ],
        },
      ],
    })
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.keyboard.press('Control+k')
    await page.locator('[data-mode="terminal-agent"]').click()
    await byTestId(page, 'palette-input').press('Enter')
    await byTestId(page, 'session-paused').waitFor({ timeout: 30_000 })
    const viewer = byTestId(page, 'transcript-viewer')
    const text = await viewer
      .locator('[data-testid="transcript-text"]')
      .innerText()
      .catch(async (error) => {
        await screenshot(page, 'transcript-viewer-missing')
        throw new Error(`${error.message}\nshown: ${await viewer.innerText().catch(() => '(no viewer)')}`)
      })
    assert.match(text, /● Read\(cart\.ts\)\n {2}└ Read 1 line\n● Update\(cart\.ts\)\n {2}└ Updated cart\.ts with 1 addition and 1 removal\n● The total now includes the tax\./)
    assert.equal(await byTestId(page, 'terminal-panel').filter({ visible: true }).count(), 0)
    await screenshot(page, 'transcript-viewer')
    await shootDark('transcript-viewer-dark')
    assert.deepEqual(run.app.problems, [])
  })
})
