// The screens of issue-sized windows and a restarted program, in Chromium: a chat reopened after a
// restart says it loads (never that it is empty) and opens at its latest message; at 1000×700 the
// tab strip scrolls without a scrollbar over the tabs, the "new" menu is not clipped and the editor
// keeps its room beside its chat; a terminal's selection is copied as plain text with Ctrl+Shift+C;
// a dev server's page opens only once the server answers. Screenshots in both themes, both sizes.
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, screenshot, settle, waitUntil } from '../lib/app.mjs'
import { addProject, git, makeRepo, sql } from '../lib/repo.mjs'

const SIZES = [
  { width: 1000, height: 700 },
  { width: 1400, height: 900 },
]

async function shots(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size)
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme)
      await settle(page)
      await screenshot(page, `${name}-${size.width}-${scheme}`)
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' })
}

// Prints its address first and listens only once the test says so, as a dev server that is still
// compiling does.
const SLOW_SERVER = `import http.server, os, time
port = int(os.environ["PORT"])
print(f"  Local: http://localhost:{port}/", flush=True)
while not os.path.exists("go"):
    time.sleep(0.05)
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<h1>late dev server</h1>")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Page).serve_forever()
`

const LONG = (i) => `Refactor the checkout flow step ${i}: split the payment form, keep the cart in sync`

function seededMessages() {
  const rows = []
  for (let turn = 0; turn < 12; turn++) {
    rows.push(['status', `> ${turn === 11 ? Array.from({ length: 60 }, (_, i) => `pasted line ${i + 1}`).join('\n') : `follow-up ${turn}`}`, null])
    rows.push(['thinking', `Looking at the code for turn ${turn} `.repeat(20), null])
    rows.push(['tool', `/r/shop/src/file${turn}.ts`, 'Read'])
    rows.push([
      'text',
      `Turn ${turn}.\n\n| a | b |\n|---|---|\n| ${turn} | ${turn * 2} |\n\n\`\`\`ts\n${Array.from({ length: 12 }, (_, i) => `const v${i} = ${i} * ${turn}`).join('\n')}\n\`\`\`\n`,
      null,
    ])
  }
  rows.push(['text', 'The latest message: all done.', null])
  return rows
}

describe('windows of a real size and a restarted program', () => {
  const run = appOnHome()
  let repo

  before(async () => {
    await run.start((home) => {
      repo = makeRepo(join(home, 'work', 'shop'), { '.gitignore': '.velquist/\n', 'README.md': '# shop\n' })
      const site = join(repo, '.velquist', 'worktrees', 'site')
      git(repo, 'worktree', 'add', '-q', '-b', 'velquist/site', site, 'main')
      writeFileSync(join(site, 'Procfile'), 'web: python3 server.py\n')
      writeFileSync(join(site, 'server.py'), SLOW_SERVER)
    })
    const page = run.app.page
    await addProject(page, repo)
    const site = join(repo, '.velquist', 'worktrees', 'site')
    for (let i = 0; i < 6; i++) {
      await sql(
        page,
        'INSERT INTO workstreams (id, project_id, name, description, status, agent_cli, worktree_path, branch_name, created_at, updated_at) ' +
          "VALUES ($1, 'p1', $2, $3, 'paused', 'claude', $4, 'velquist/site', $5, $5)",
        [`w${i}`, `task-${i}`, LONG(i), site, i + 1],
      )
    }
    let at = 1000
    for (const [type, content, tool] of seededMessages()) {
      await sql(page, 'INSERT INTO workstream_messages (workstream_id, type, content, tool_name, created_at) VALUES ($1, $2, $3, $4, $5)', [
        'w0',
        type,
        content,
        tool,
        at++,
      ])
    }
  })
  after(() => run.finish())

  it('reopens a chat after a restart with a loading line, never "empty", at its latest message', async () => {
    await run.restart()
    const page = run.app.page
    await page.setViewportSize({ width: 1400, height: 900 })
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await byTestId(page, 'workstream-tabs').waitFor()
    // Everything the seeded chat ever shows is recorded from before its tab is chosen (the view may
    // first show another workstream, which is empty indeed).
    await page.evaluate((prompt) => {
      window.__seen = new Set()
      const look = () => {
        if (!document.querySelector('[data-testid="chat-prompt"]')?.textContent.includes(prompt)) return
        for (const id of ['chat-empty', 'chat-loading', 'chat-message']) if (document.querySelector(`[data-testid="${id}"]`)) window.__seen.add(id)
      }
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true })
    }, LONG(0))
    await page.locator('[data-workstream-id="w0"] button').first().click()
    await byTestId(page, 'chat-output').getByText('The latest message: all done.').waitFor()
    await settle(page)
    // Rows near the end render their code and tables after the first scroll; the view follows.
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="chat-scroller"]')
      return el && el.scrollHeight - el.scrollTop - el.clientHeight <= 2
    })
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))
    const seen = await page.evaluate(() => [...window.__seen])
    assert.ok(!seen.includes('chat-empty'), `the chat said it was empty: ${seen}`)
    assert.equal(await page.locator('[data-testid="chat-output"] button', { hasText: '↓ Latest' }).count(), 0)
    const folded = byTestId(page, 'chat-output').locator('[data-testid="follow-up"] [data-action="fold"]')
    assert.equal(await folded.innerText(), 'Show all 60 lines')
    await shots(page, 'chat-after-restart')
  })

  it('at 1000×700: tabs scroll without a scrollbar over them, the new menu is whole, the editor keeps its room', async () => {
    const page = run.app.page
    await page.setViewportSize({ width: 1000, height: 700 })
    await page.goto(new URL('#/projects/p1', page.url()).href)
    const strip = byTestId(page, 'tab-strip')
    await strip.waitFor()
    const box = await strip.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, offsetH: el.offsetHeight, clientH: el.clientHeight }))
    assert.ok(box.scroll > box.client, 'six long tabs overflow the strip at 1000 px')
    assert.equal(box.offsetH, box.clientH, 'no scrollbar takes the strip’s height')
    await byTestId(page, 'workstream-tabs').locator('[data-action="tabs-right"]').waitFor()
    // The side columns follow the new width once the frame has laid itself out again.
    const canvasWidth = () => page.evaluate(() => document.querySelector('[data-testid="canvas"]').getBoundingClientRect().width)
    await waitUntil(async () => (await canvasWidth()) >= 540, { what: 'the canvas to keep 540 px', timeout: 10_000 }).catch(() => {})
    const canvas = await canvasWidth()
    assert.ok(canvas >= 540, `the canvas keeps ${canvas} px`)
    await shots(page, 'narrow-tabs')

    await page.setViewportSize({ width: 1000, height: 700 })
    await page.locator('[data-action="new-more"]').click()
    const menu = byTestId(page, 'new-menu')
    await menu.waitFor()
    const fits = await menu.evaluate((el) => {
      const r = el.getBoundingClientRect()
      const canvas = document.querySelector('[data-testid="canvas"]').getBoundingClientRect()
      return r.left >= canvas.left && r.right <= canvas.right && r.bottom <= canvas.bottom
    })
    assert.ok(fits, 'the menu lies inside the canvas, clear of the activity panel')
    await shots(page, 'narrow-new-menu')
    await menu.locator('[data-mode="editor"]').click()
    const editor = byTestId(page, 'editor-panel')
    await editor.waitFor()
    await editor.locator('[data-action="open-chat"]').first().click()
    await page.setViewportSize({ width: 1000, height: 700 })
    await settle(page)
    await byTestId(page, 'editor-chat-sidebar').locator('[data-action="close-chat"]').waitFor()
    // The empty state's line is whole and clear of the chat, which floats over the code here.
    const room = await byTestId(page, 'editor-empty').evaluate((el) => {
      const range = document.createRange()
      range.selectNodeContents(el)
      const text = range.getBoundingClientRect()
      const chat = document.querySelector('[data-testid="editor-chat-sidebar"]').getBoundingClientRect()
      return { left: text.left, right: text.right, lines: range.getClientRects().length, chat: chat.left }
    })
    assert.ok(room.right <= room.chat && room.lines === 1, `the line spans ${room.left}..${room.right}, the chat starts at ${room.chat}`)
    await shots(page, 'narrow-editor-chat')
  })

  it('copies a terminal’s selection as plain text with Ctrl+Shift+C', async () => {
    const page = run.app.page
    await page.setViewportSize({ width: 1400, height: 900 })
    await run.app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin })
    await page.goto(new URL('#/projects/p1', page.url()).href)
    await page.locator('[data-action="new-more"]').click()
    await byTestId(page, 'new-menu').getByRole('button', { name: 'On Main' }).click()
    await byTestId(page, 'new-menu').locator('[data-mode="terminal"]').click()
    const terminal = byTestId(page, 'project-terminal')
    await terminal.locator('.xterm').waitFor({ timeout: 30_000 })
    await terminal.locator('.xterm').click()
    await page.keyboard.type("clear; printf 'velquist-copy-%s\\n' check")
    await page.keyboard.press('Enter')
    const row = terminal.locator('.xterm-rows > div', { hasText: /^velquist-copy-check/ })
    await row.waitFor()
    const at = await row.boundingBox()
    await page.mouse.move(at.x + 1, at.y + at.height / 2)
    await page.mouse.down()
    for (let dx = 20; dx <= 200; dx += 30) await page.mouse.move(at.x + dx, at.y + at.height / 2)
    await page.mouse.up()
    await page.evaluate(() => navigator.clipboard.writeText('before'))
    await page.keyboard.press('Control+Shift+C')
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) !== 'before')
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'velquist-copy-check')
    await shots(page, 'terminal-selected')
  })

  it('opens a dev server’s page only once the server answers', async () => {
    const page = run.app.page
    await page.setViewportSize({ width: 1400, height: 900 })
    await page.goto(new URL('#/projects/p1', page.url()).href)
    const card = byTestId(page, 'activity-panel').locator('[data-testid="workstream-card"]', { hasText: LONG(0).slice(0, 20) }).first()
    const preview = card.locator('button[title="Preview in browser"]')
    await preview.waitFor()
    const tab = page.context().waitForEvent('page')
    await preview.click()
    // The server has printed its address: the card shows the port while nothing listens there yet.
    await card.locator('[data-action="open-port"]').waitFor()
    writeFileSync(join(repo, '.velquist', 'worktrees', 'site', 'go'), '')
    const opened = await tab
    await opened.waitForLoadState()
    assert.match(opened.url(), /^http:\/\/localhost:\d+\/$/)
    assert.match(await opened.locator('h1').innerText(), /late dev server/)
    await opened.close()
    await card.locator('button[title="Stop preview"]').click()
    await card.locator('button[title="Preview in browser"]').waitFor()
  })
})
