// The first minutes with a project: "Add Project" opens the project added; a dev server that fails
// to start says why beside its control and opens no tab; a running project server's error lines
// show on its row and in the Resources view.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, pickInPagePicker, screenshot } from '../lib/app.mjs'
import { sql } from '../lib/repo.mjs'
import { SIZES, screens } from '../lib/screens.mjs'

describe('the first day with a project', () => {
  const run = appOnHome()
  let parent
  const row = () => run.app.page.locator('[data-project-id]').filter({ hasText: 'shop' })
  const devButton = () => row().locator('[data-action="dev-server"]')

  before(() =>
    run.start((home) => {
      parent = join(home, 'work')
      mkdirSync(join(parent, 'shop'), { recursive: true })
      writeFileSync(join(parent, 'shop', 'README.md'), '# shop\n')
      // A server that reports a fault and keeps running, never naming a port.
      writeFileSync(join(parent, 'shop', 'serve.sh'), 'echo "ERROR: something broke badly"\nexec sleep 600\n')
    }),
  )
  after(() => run.finish())

  it('opens the project just added', async () => {
    const page = run.app.page
    await byTestId(page, 'add-menu').click()
    await page.getByRole('button', { name: 'Add Project' }).click()
    await byTestId(page, 'choose-folder').click()
    await pickInPagePicker(page, parent, 'shop')
    await byTestId(page, 'add-project-submit').click()
    await byTestId(page, 'add-project-dialog').waitFor({ state: 'detached', timeout: 30_000 })
    await page.waitForFunction(() => /^#\/projects\/[^/]+$/.test(location.hash))
    await byTestId(page, 'project-view').getByText('shop').first().waitFor()
    assert.equal(await page.getByText('Add a project or start a scratch session to begin').count(), 0)
    assert.deepEqual(run.app.problems, [])
  })

  it('shows why a dev server stopped where its control is, and opens no tab', async () => {
    const page = run.app.page
    const id = await page.evaluate(() => location.hash.split('/').pop())
    await sql(page, 'UPDATE projects SET dev_command = $1 WHERE id = $2', ['python3 -m http.server', id])
    await page.reload()
    await row().hover()
    await devButton().click()
    const exit = row().locator('xpath=..').locator('[data-testid="dev-server-exit"]')
    await exit.waitFor({ timeout: 30_000 })
    assert.match(await exit.locator('[data-field="status"]').innerText(), /exited with code 2/)
    assert.match(await exit.locator('[data-field="lines"]').innerText(), /unrecognized arguments: --port/)
    assert.equal(await devButton().getAttribute('data-server-status'), 'stopped')
    await screens(page, 'dev-server-exit')
    assert.equal(run.app.context.pages().length, 1)

    // A second start clears the old story and fails the same way, still with no tab.
    await row().hover()
    await devButton().click()
    await exit.waitFor({ state: 'detached' })
    await exit.waitFor({ timeout: 30_000 })
    assert.equal(run.app.context.pages().length, 1)
    assert.deepEqual(run.app.problems, [])
  })

  it("lists a running project server's error lines on its row and in Resources", async () => {
    const page = run.app.page
    const id = await page.evaluate(() => location.hash.split('/').pop())
    assert.equal((await invoke(page, 'set_error_monitoring', { enabled: true })).err, undefined)
    await sql(page, 'UPDATE projects SET dev_command = $1 WHERE id = $2', ['sh serve.sh', id])
    await page.reload()
    await row().hover()
    await devButton().click()
    const errors = row().locator('[data-action="dev-server-errors"]')
    await errors.waitFor({ timeout: 30_000 })
    await errors.click()
    const list = byTestId(page, 'dev-server-error-list')
    assert.match(await list.innerText(), /ERROR: something broke badly/)
    assert.equal(await list.locator('[data-action="send-all"]').count(), 0)
    await screens(page, 'project-dev-server-errors')
    await page.keyboard.press('Escape')

    // The Resources view lists the same server with the same lines, for reading only.
    await page.locator('[data-action="resources"]').click()
    const served = byTestId(page, 'resources-panel').locator(`[data-process-type="dev-server"][data-process-id="${id}"]`)
    const listed = served.locator('[data-action="dev-server-errors"]')
    await listed.click()
    assert.match(await list.innerText(), /ERROR: something broke badly/)
    assert.equal(await list.locator('[data-action="send-all"], [data-action="send-one"]').count(), 0)
    await page.keyboard.press('Escape')
    // A new window size closes the floating list, so it is opened again at each size.
    for (const size of SIZES) {
      await page.setViewportSize(size)
      for (const scheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme: scheme })
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
        if ((await list.count()) === 0) await listed.click()
        await list.waitFor()
        await screenshot(page, `resources-dev-server-errors-${size.width}-${scheme}`)
      }
    }
    await page.setViewportSize(SIZES[0])
    await page.emulateMedia({ colorScheme: null })
    await page.keyboard.press('Escape')
    await list.waitFor({ state: 'detached' })
    await devButton().click()
    await page.waitForFunction(
      (pid) => document.querySelector(`[data-project-id="${pid}"] [data-action="dev-server"]`)?.getAttribute('data-server-status') === 'stopped',
      id,
    )
    assert.equal(await row().locator('xpath=..').locator('[data-testid="dev-server-exit"]').count(), 0)
    assert.deepEqual(run.app.problems, [])
  })
})
