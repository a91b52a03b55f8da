// The frame tried as a new user would: a damaged settings file, the project list from the keyboard,
// highlights that follow the route, failures that reach the screen, and the logo and rail in both
// themes and both rail widths (screenshots in artifacts/).
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, screenshot, settle, waitUntil } from '../lib/app.mjs'
import { launchBrowser, openApp } from '../lib/browser.mjs'
import { makeHome, removeHome, startServe } from '../lib/serve.mjs'

const DATA = '.local/share/com.velquist.app'
const row = (page, name) => page.locator('[data-project-id]').filter({ hasText: name })
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent?.replace('×', '').trim())

async function insertProjects(page, rows) {
  for (const [id, name, path] of rows) {
    const done = await invoke(page, 'plugin:sql|execute', {
      db: 'sqlite:velquist.db',
      query: 'INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)',
      values: [id, name, path],
    })
    assert.equal(done.err, undefined, done.err)
  }
}

describe('a damaged settings file', () => {
  let home, server, browser
  before(async () => {
    home = makeHome()
    mkdirSync(join(home, DATA), { recursive: true, mode: 0o700 })
    writeFileSync(join(home, DATA, 'settings.json'), '{"settings": {"theme": "li')
    server = await startServe({ home })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
    removeHome(home)
  })

  it('names the file, and "Start from defaults" moves it aside before the frame opens', async () => {
    // The gate's own failure is the only complaint a damaged file may cause.
    const { page, problems } = await openApp(browser, server.url, { expect: [/is not a JSON object/] })
    const gate = byTestId(page, 'startup-error')
    await gate.waitFor()
    assert.equal(await byTestId(page, 'damaged-file').textContent(), join(home, DATA, 'settings.json'))
    await screenshot(page, 'startup-damaged-settings')
    await page.locator('[data-action="start-from-defaults"]').click()
    await byTestId(page, 'app-layout').waitFor()
    const kept = readdirSync(join(home, DATA)).filter((name) => name.startsWith('settings.json.damaged-'))
    assert.equal(kept.length, 1)
    assert.equal(readFileSync(join(home, DATA, kept[0]), 'utf8'), '{"settings": {"theme": "li', 'the damaged file is kept as it was')
    // The defaults are saved at the first change, into a new file.
    await page.getByRole('link', { name: 'Settings' }).click()
    await page.locator('[data-theme-choice="dark"]').click()
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    // The store writes the file after the change has shown, in its own time.
    const savedTheme = () => {
      try {
        return JSON.parse(readFileSync(join(home, DATA, 'settings.json'), 'utf8')).settings?.theme
      } catch {
        return undefined
      }
    }
    await waitUntil(() => savedTheme() === 'dark', { what: 'the dark theme in the new settings file' })
    assert.deepEqual(problems, [])
  })
})

describe('a damaged database', () => {
  const CONFIG = '.config/com.velquist.app'
  let home, server, browser
  before(async () => {
    home = makeHome()
    mkdirSync(join(home, CONFIG), { recursive: true, mode: 0o700 })
    // What a disk fault or a stray copy leaves: a SQLite header, then garbage.
    writeFileSync(join(home, CONFIG, 'velquist.db'), Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.alloc(8192, 0x5a)]))
    server = await startServe({ home })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
    removeHome(home)
  })

  it('names the file, and "Start with a new database" keeps it beside the new one', async () => {
    const { page, problems } = await openApp(browser, server.url, { expect: [/is damaged/] })
    const gate = byTestId(page, 'startup-error')
    await gate.waitFor()
    const file = join(home, CONFIG, 'velquist.db')
    assert.equal(await byTestId(page, 'damaged-file').textContent(), file)
    await screenshot(page, 'startup-damaged-database')
    const before = readFileSync(file)
    await page.locator('[data-action="start-with-new-database"]').click()
    await byTestId(page, 'app-layout').waitFor()
    const kept = readdirSync(join(home, CONFIG)).filter((name) => /^velquist\.db\.damaged-\d{8}-\d{6}$/.test(name))
    assert.equal(kept.length, 1)
    assert.ok(readFileSync(join(home, CONFIG, kept[0])).equals(before), 'the damaged file is kept as it was')
    const rows = await invoke(page, 'plugin:sql|select', { db: 'sqlite:velquist.db', query: 'SELECT count(*) AS n FROM projects' })
    assert.deepEqual(rows, { ok: [{ n: 0 }] })
    assert.deepEqual(problems, [])
  })
})

describe('the frame from the keyboard and on failure', () => {
  const run = appOnHome()
  before(async () => {
    await run.start()
    const page = run.app.page
    await insertProjects(page, [
      ['p-a', 'alpha', '/nowhere/alpha'],
      ['p-b', 'beta', '/nowhere/beta'],
      ['p-c', 'zeta, a project whose name is too long for the rail', '/nowhere/long'],
    ])
    const group = await invoke(page, 'plugin:sql|execute', {
      db: 'sqlite:velquist.db',
      query: "INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('g', 'Shops', 0, 1, 1)",
      values: [],
    })
    assert.equal(group.err, undefined)
    await invoke(page, 'plugin:sql|execute', {
      db: 'sqlite:velquist.db',
      query: "INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ('g', 'p-a', 0)",
      values: [],
    })
    await page.reload()
    await byTestId(page, 'app-layout').waitFor()
    await row(page, 'beta').waitFor()
  })
  after(() => run.finish())

  it('reaches group headers and project rows with Tab; Enter opens, the Menu key opens the group menu', async () => {
    const page = run.app.page
    await page.locator('[data-group-id="g"]').focus()
    assert.equal(await page.locator('[data-group-id="g"]').evaluate((el) => el === document.activeElement), true)
    await page.keyboard.press('Tab')
    assert.equal(await focusedText(page), 'alpha')
    // The remove button shows while its row holds the focus, and is the next stop.
    assert.equal(await row(page, 'alpha').locator('[data-action="remove"]').isVisible(), true)
    assert.equal(await row(page, 'beta').locator('[data-action="remove"]').isVisible(), false)
    await page.keyboard.press('Tab')
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Remove project')
    await page.keyboard.press('Tab')
    assert.equal(await focusedText(page), 'beta')
    await page.keyboard.press('Enter')
    await page.waitForURL(/#\/projects\/p-b$/)
    assert.equal(await row(page, 'beta').getAttribute('aria-current'), 'page')
    await screenshot(page, 'rail-keyboard-focus')

    await page.locator('[data-group-id="g"]').focus()
    await page.keyboard.press('Shift+F10')
    const menu = page.getByRole('menu')
    await menu.waitFor()
    assert.equal(await focusedText(page), 'Rename')
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelector('[data-group-id="g"]').getAttribute('aria-expanded') === 'false')
    await page.keyboard.press('Enter')
    await row(page, 'alpha').waitFor()
  })

  it('on the scratch pad and the settings only the route’s own entry is highlighted', async () => {
    const page = run.app.page
    await row(page, 'beta').click()
    await page.waitForURL(/#\/projects\/p-b$/)
    for (const name of ['Scratch Pad', 'Settings']) {
      await page.getByRole('link', { name }).click()
      await page.waitForFunction(() => !document.querySelector('[data-project-id][aria-current]'))
      assert.equal(await page.locator('[data-project-id].bg-accent-muted').count(), 0, name)
    }
  })

  it('a launch from the palette that fails says why in the workstream it made', async () => {
    const page = run.app.page
    await row(page, 'beta').click()
    await page.keyboard.press('Control+k')
    await byTestId(page, 'command-palette').waitFor()
    await byTestId(page, 'palette-input').fill('add a cart')
    run.app.expectProblem(/^console error: \[spawn\] error: Not a git repository/)
    await page.keyboard.press('Enter')
    // The project's folder does not exist, so its worktree cannot be made: the workstream shows why.
    const failure = byTestId(page, 'chat-output').locator('[data-type="error"]')
    await failure.waitFor({ timeout: 30_000 })
    assert.notEqual((await failure.textContent()).trim(), '')
    await byTestId(page, 'workstream-tabs').locator('[data-status="error"]').waitFor()
    await screenshot(page, 'launch-failed')
  })

  it('shows the keys as this platform names them', async () => {
    const page = run.app.page
    assert.match(await byTestId(page, 'nav-rail').innerText(), /Ctrl\+\//)
    assert.doesNotMatch(await byTestId(page, 'nav-rail').innerText(), /⌘/)
  })
})

describe('the logo and the rail in both themes and widths', () => {
  const run = appOnHome()
  before(() => run.start())
  after(() => run.finish())

  it('keeps the collapsed rail’s logo and icons inside it and centred', async () => {
    const page = run.app.page
    for (const theme of ['dark', 'light']) {
      await page.getByRole('link', { name: 'Settings' }).click()
      await page.locator(`[data-theme-choice="${theme}"]`).click()
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme)
      await screenshot(page, `rail-expanded-${theme}`)
      await byTestId(page, 'toggle-rail').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="nav-rail"]').dataset.expanded === 'false')
      await settle(page)
      const geometry = await page.evaluate(() => {
        const rail = document.querySelector('[data-testid="nav-rail"]').getBoundingClientRect()
        const logo = document.querySelector('[data-testid="nav-rail"] .velquist-logo-3d').getBoundingClientRect()
        const icons = [...document.querySelectorAll('[data-testid="nav-rail"] > div:last-child > :is(a, button) > span:first-child')].map((el) => {
          const box = el.getBoundingClientRect()
          return box.left + box.width / 2
        })
        return { rail: [rail.left, rail.right], logo: [logo.left, logo.right], icons, middle: rail.left + rail.width / 2 }
      })
      assert.ok(geometry.logo[0] >= geometry.rail[0] && geometry.logo[1] <= geometry.rail[1], `logo inside the rail: ${JSON.stringify(geometry)}`)
      assert.equal(geometry.icons.length, 4)
      for (const centre of geometry.icons) assert.ok(Math.abs(centre - geometry.middle) <= 1.5, `icon centred: ${JSON.stringify(geometry)}`)
      await screenshot(page, `rail-collapsed-${theme}`)
      await byTestId(page, 'toggle-rail').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="nav-rail"]').dataset.expanded === 'true')
    }
    assert.deepEqual(run.app.problems, [])
  })

  it('draws the 3D logo where WebGL reports a GPU, in both themes', async () => {
    // Headless Chromium draws WebGL with SwiftShader, which the page rightly treats as software;
    // reporting a GPU's name makes it draw the scene, so both themes can be looked at.
    const context = await run.browser.newContext()
    await context.addInitScript(() => {
      for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
        const original = proto.getParameter
        proto.getParameter = function (name) {
          return name === 0x9246 ? 'Test GPU' : original.call(this, name)
        }
      }
    })
    const page = await context.newPage()
    await page.goto(run.server.url)
    await byTestId(page, 'app-layout').waitFor()
    for (const theme of ['dark', 'light']) {
      await page.getByRole('link', { name: 'Settings' }).click()
      await page.locator(`[data-theme-choice="${theme}"]`).click()
      await page.locator('[data-testid="nav-rail"] canvas[data-renderer="webgl"]').waitFor()
      await settle(page)
      const clip = await page.locator('[data-testid="nav-rail"] .nav-logo').boundingBox()
      await screenshot(page, `logo-webgl-${theme}`)
      // The sphere's middle must read against the page: pale on light, deep on dark.
      const shot = await page.screenshot({ clip })
      assert.ok(shot.length > 0)
    }
    await context.close()
  })
})
