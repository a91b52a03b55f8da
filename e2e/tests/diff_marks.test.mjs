// The diff's +/- marks in Chromium on a real repository: each sits in its line's left padding beside
// the line's first row, so a marked line's text starts where an unmarked line's does, also when
// the line opens with a token longer than a row and wraps; unified and side by side.
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { byTestId, screenshot } from '../lib/app.mjs'
import { launchBrowser } from '../lib/browser.mjs'
import { openChangesScene, writeChangesRepo } from '../lib/changes_scene.mjs'
import { git } from '../lib/repo.mjs'
import { startServe } from '../lib/serve.mjs'

const TOKEN = 'x'.repeat(260)
const OLD = ['const a = 1', `const b = '${TOKEN}'`, TOKEN, '    indented line here', 'const c = 3', 'last'].join('\n') + '\n'
const NEW = ['const a = 1', `const b = '${TOKEN}y'`, `${TOKEN}zz`, '    indented line changed', 'const c = 3', 'last'].join('\n') + '\n'

describe('the diff’s change marks', () => {
  let server
  let browser
  let page

  before(async () => {
    server = await startServe()
    browser = await launchBrowser()
    const scene = writeChangesRepo(server.home, 2, 20)
    writeFileSync(join(scene.worktree, 'long.ts'), OLD)
    git(scene.worktree, 'add', 'long.ts')
    git(scene.worktree, 'commit', '-q', '-m', 'long lines')
    writeFileSync(join(scene.worktree, 'long.ts'), NEW)
    page = await openChangesScene(browser, server, scene)
    await byTestId(page, 'mode-bar').locator('[data-mode="changes"]').click()
    await byTestId(page, 'changes-panel').locator('[data-file="long.ts"]').click()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  // Every marked line: its mark, how many rows it takes, and where its first character sits
  // against the line's box (rows from the top; pixels past the left padding).
  const markedLines = () =>
    byTestId(page, 'diff-viewer').evaluate((root) =>
      [...root.querySelectorAll('.cm-changedLine, .cm-deletedChunk > .cm-deletedLine')].map((line) => {
        const style = getComputedStyle(line)
        const row = parseFloat(style.lineHeight)
        const box = line.getBoundingClientRect()
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT)
        let text = walker.nextNode()
        let skipped = false
        while (text && text.data.trim() === '') {
          skipped = true
          text = walker.nextNode()
        }
        const at = text.data.search(/\S/)
        const range = document.createRange()
        range.setStart(text, at)
        range.setEnd(text, at + 1)
        const first = range.getBoundingClientRect()
        return {
          text: line.textContent.slice(0, 24),
          mark: getComputedStyle(line, '::before').content,
          rows: Math.round(box.height / row),
          firstRow: Math.floor((first.top - box.top) / row),
          indented: skipped || at > 0,
          inset: Math.round(first.left - box.left - parseFloat(style.paddingLeft)),
        }
      }),
    )

  for (const layout of ['unified', 'split'])
    it(`keeps each mark beside its line’s first row, the text where it starts unmarked (${layout})`, async () => {
      const viewer = byTestId(page, 'diff-viewer')
      await viewer.locator(`[data-layout-option="${layout}"]`).click()
      await viewer.locator(`${layout === 'split' ? '.cm-mergeView ' : ''}.cm-changedLine`).first().waitFor()
      const lines = await markedLines()
      // Both sides of the three changed lines in either layout.
      assert.equal(lines.length, 6, JSON.stringify(lines))
      assert.deepEqual(lines.map((l) => l.mark).sort(), ['"+"', '"+"', '"+"', '"-"', '"-"', '"-"'])
      assert.ok(lines.some((l) => l.rows >= 3), `a long line wraps: ${JSON.stringify(lines)}`)
      for (const line of lines) {
        assert.equal(line.firstRow, 0, `the text of ${line.text} starts on its first row`)
        if (!line.indented) assert.equal(line.inset, 0, `the text of ${line.text} starts at the padding`)
      }
      await screenshot(page, `diff-marks-${layout}`)
    })
})
