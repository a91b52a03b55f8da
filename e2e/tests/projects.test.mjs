// Projects and groups in Chromium: adding a folder that is not yet a repository makes it one with a
// first commit; groups are created, renamed, filled by drag and drop and collapsed, and after a
// restart of the program on the same home everything is as it was.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appOnHome, byTestId, invoke, pickInPagePicker, waitUntil } from '../lib/app.mjs'

const git = (cwd, ...args) => execFileSync('git', args, { cwd, encoding: 'utf8', env: { ...process.env, HOME: cwd } }).trim()
const row = (page, name) => page.locator('[data-project-id]').filter({ hasText: name })
const groupHeader = (page) => page.locator('[data-group-id]')

async function addProject(page, parent, folder) {
  await byTestId(page, 'add-menu').click()
  await page.getByRole('button', { name: 'Add Project' }).click()
  await byTestId(page, 'choose-folder').click()
  await pickInPagePicker(page, parent, folder)
  assert.equal(await byTestId(page, 'project-name').inputValue(), folder)
  await byTestId(page, 'add-project-submit').click()
  await byTestId(page, 'add-project-dialog').waitFor({ state: 'detached', timeout: 30_000 })
  await row(page, folder).waitFor()
}

describe('projects and groups', () => {
  let parent
  const run = appOnHome()

  before(() =>
    run.start((home) => {
      parent = join(home, 'work')
      mkdirSync(join(parent, 'shop'), { recursive: true })
      writeFileSync(join(parent, 'shop', 'README.md'), '# shop\n')
      // "blog" is a repository already, with one commit of its own.
      mkdirSync(join(parent, 'blog'), { recursive: true })
      writeFileSync(join(parent, 'blog', 'index.md'), 'hello\n')
      git(join(parent, 'blog'), 'init', '-q', '-b', 'main')
      git(join(parent, 'blog'), '-c', 'user.name=T', '-c', 'user.email=t@example.com', 'add', '.')
      git(join(parent, 'blog'), '-c', 'user.name=T', '-c', 'user.email=t@example.com', 'commit', '-q', '-m', 'mine')
    }),
  )
  after(() => run.finish())

  it('starts with no projects', async () => {
    await run.app.page.getByText('No projects yet').waitFor()
  })

  it('adds a plain folder as a new repository with a first commit, and a repository untouched', async () => {
    const page = run.app.page
    await addProject(page, parent, 'shop')
    const shop = join(parent, 'shop')
    assert.equal(git(shop, 'rev-list', '--count', 'HEAD'), '1')
    assert.equal(git(shop, 'ls-files'), 'README.md')
    assert.equal(git(shop, 'status', '--porcelain'), '')

    await addProject(page, parent, 'blog')
    assert.equal(git(join(parent, 'blog'), 'log', '--format=%s'), 'mine')
    // The list is ordered by name.
    assert.deepEqual(await page.locator('[data-project-id]').allInnerTexts().then((t) => t.map((s) => s.replace('×', '').trim())), ['blog', 'shop'])
  })

  it('creates and renames a group, drags a project into it and collapses it', async () => {
    const page = run.app.page
    await byTestId(page, 'add-menu').click()
    await page.getByRole('button', { name: 'New Group' }).click()
    const header = groupHeader(page)
    await header.waitFor()
    await header.locator('[data-role="name"]').dblclick()
    const editor = header.locator('input')
    await editor.fill('Client work')
    await editor.press('Enter')
    await header.filter({ hasText: /client work/i }).waitFor()
    assert.equal(await page.getByText('Drag projects here').count(), 1)

    // Dropped on the middle third of the header: the project lands in the group.
    const box = await header.boundingBox()
    await row(page, 'shop').dragTo(header, { targetPosition: { x: box.width / 2, y: box.height / 2 } })
    await page.getByText('Drag projects here').waitFor({ state: 'detached' })
    const groupId = await header.getAttribute('data-group-id')
    const members = await invoke(page, 'plugin:sql|select', {
      db: 'sqlite:velquist.db',
      query: 'SELECT p.name FROM project_group_members m JOIN projects p ON p.id = m.project_id WHERE m.group_id = $1',
      values: [groupId],
    })
    assert.deepEqual(members.ok, [{ name: 'shop' }])

    await header.click()
    await row(page, 'shop').waitFor({ state: 'detached' })
    await row(page, 'blog').waitFor()
    // The collapse is kept once the settings file has it (the next test restarts the program).
    const settingsFile = join(run.home, '.local/share/com.velquist.app', 'settings.json')
    const collapsedOnDisk = () => {
      try {
        return JSON.parse(readFileSync(settingsFile, 'utf8')).settings?.collapsedGroups?.includes(groupId)
      } catch {
        return false // not written yet
      }
    }
    await waitUntil(collapsedOnDisk, { what: 'the collapsed group in the settings file' })
    assert.deepEqual(run.app.problems, [])
  })

  it('shows everything as it was after a restart of the program', async () => {
    await run.restart()
    const page = run.app.page
    const header = groupHeader(page)
    await header.filter({ hasText: /client work/i }).waitFor()
    await row(page, 'blog').waitFor()
    assert.equal(await row(page, 'shop').count(), 0, 'the group is still collapsed')
    await header.click()
    await row(page, 'shop').waitFor()
    // The group's project is listed under its header, the ungrouped one after it.
    const order = await page.locator('[data-group-id], [data-project-id]').evaluateAll((els) =>
      els.map((el) => (el.dataset.groupId ? 'group' : el.innerText.replace('×', '').trim())),
    )
    assert.deepEqual(order, ['group', 'shop', 'blog'])
    assert.deepEqual(run.app.problems, [])
  })
})
