// The application frame in Chromium: the command palette and the shortcuts dialog by keyboard, the
// activity panel's tabs, theme and accent applied and kept across a restart, the system colour scheme
// followed, and screenshots of the frame in both themes.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appearanceOf, appOnHome, byTestId, screenshot, waitUntil } from '../lib/app.mjs'

// The "Steel Blue" preset as the page shows it in each theme.
const STEEL_BLUE = {
  dark: { theme: 'dark', accent: '#4a90d9', hover: '#6ca5e0', muted: 'rgba(74, 144, 217, 0.12)', surface: '#191a20' },
  light: { theme: 'light', accent: '#2871be', hover: '#215d9c', muted: 'rgba(40, 113, 190, 0.1)', surface: '#f5f5f7' },
}

const themeApplied = (page, theme) => page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme)

/**
 * Waits until the settings file holds `expected`: the page writes it after the change is shown, so a
 * read straight away may find the record before it.
 */
async function storedSettings(home, expected) {
  const file = join(home, '.local/share/com.velquist.app/settings.json')
  const held = () => {
    let stored
    try {
      stored = JSON.parse(readFileSync(file, 'utf8')).settings
    } catch {
      stored = undefined // not written yet, or caught while being replaced
    }
    return Object.fromEntries(Object.keys(expected).map((key) => [key, stored?.[key]]))
  }
  await waitUntil(() => Object.keys(expected).every((key) => held()[key] === expected[key]), {
    what: `the settings file to hold ${JSON.stringify(expected)}`,
  }).catch(() => assert.deepEqual(held(), expected, 'the settings file'))
}

/** Waits for the expected theme on the page, then compares its whole appearance. */
async function expectAppearance(page, expected) {
  await themeApplied(page, expected.theme)
  assert.deepEqual(await appearanceOf(page), expected)
}

describe('the application frame', () => {
  const run = appOnHome()
  before(() => run.start())
  after(() => run.finish())

  it('opens and closes the command palette with Control+K and lists its entries', async () => {
    const page = run.app.page
    const palette = byTestId(page, 'command-palette')
    await page.keyboard.press('Control+k')
    await palette.waitFor()
    assert.deepEqual(await palette.getByRole('tab').allInnerTexts().then((t) => t.map((s) => s.trim())), [
      'Chat',
      'Terminal Agent',
      'Shell',
    ])
    assert.equal(await palette.locator('[data-mode] [data-worktree]').count(), 2, 'chat and terminal agent make a worktree')
    assert.equal(await byTestId(page, 'palette-input').getAttribute('placeholder'), 'What do you want to build?')
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'palette-input')
    assert.equal((await byTestId(page, 'palette-project').textContent()).trim(), 'No project')
    assert.equal((await byTestId(page, 'palette-model').textContent()).trim(), 'claude · Default')

    await palette.getByRole('tab', { name: 'Shell' }).click()
    assert.equal(await byTestId(page, 'palette-input').getAttribute('placeholder'), 'Press Enter to open shell...')
    assert.equal(await byTestId(page, 'palette-model').count(), 0, 'no model picker for a shell')

    // The project menu lists "No project" and then every project (none yet), under the picker's own
    // "No project".
    await byTestId(page, 'palette-project').click()
    assert.equal(await palette.getByRole('button', { name: 'No project' }).count(), 2)

    await page.keyboard.press('Escape')
    await palette.waitFor({ state: 'detached' })
    await page.keyboard.press('Control+k')
    await palette.waitFor()
    await page.keyboard.press('Control+k')
    await palette.waitFor({ state: 'detached' })
    // Control+Shift+K is not the palette.
    await page.keyboard.press('Control+Shift+K')
    assert.equal(await palette.count(), 0)
  })

  it('lists the frame shortcuts in the shortcuts dialog', async () => {
    const page = run.app.page
    await page.keyboard.press('Control+/')
    const dialog = byTestId(page, 'shortcuts-dialog')
    await dialog.waitFor()
    const rows = await byTestId(page, 'shortcut-row').allInnerTexts()
    assert.deepEqual(
      rows.map((r) => r.replace(/\s+/g, ' ').trim()),
      ['Toggle sidebar Ctrl B', 'Toggle activity feed Ctrl Shift B', 'Command palette Ctrl K', 'Keyboard shortcuts Ctrl /'],
    )
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  })

  it('toggles the rail and the activity panel from the keyboard', async () => {
    const page = run.app.page
    const rail = byTestId(page, 'nav-rail')
    const panel = byTestId(page, 'activity-panel')
    await page.keyboard.press('Control+b')
    await page.waitForFunction(() => document.querySelector('[data-testid="nav-rail"]').dataset.expanded === 'false')
    assert.equal(await panel.getAttribute('data-expanded'), 'true', 'Control+B leaves the activity panel alone')
    await page.keyboard.press('Control+Shift+B')
    await page.waitForFunction(() => document.querySelector('[data-testid="activity-panel"]').dataset.expanded === 'false')
    assert.equal(await rail.getAttribute('data-expanded'), 'false')
    await page.keyboard.press('Control+b')
    await page.keyboard.press('Control+Shift+B')
    await page.waitForFunction(() =>
      ['nav-rail', 'activity-panel'].every((id) => document.querySelector(`[data-testid="${id}"]`).dataset.expanded === 'true'),
    )
  })

  it('switches the activity panel between its tabs', async () => {
    const page = run.app.page
    await byTestId(page, 'tab-activity').getByText('No active workstreams').waitFor()
    await page.locator('[data-tab="today"]').click()
    await byTestId(page, 'tab-today').getByText('No activity logged today yet.').waitFor()
    assert.equal(await byTestId(page, 'today-tab').getByRole('button', { name: 'Copy all' }).isDisabled(), true)
    await page.locator('[data-tab="git"]').click()
    await byTestId(page, 'tab-git').waitFor()
    // The learning tab is offered only when a learning persona is chosen; the default is "expert".
    assert.equal(await page.locator('[data-tab="learning"]').count(), 0)
    await page.locator('[data-tab="activity"]').click()
    await byTestId(page, 'tab-activity').waitFor()
  })

  it('applies the chosen theme and accent, keeps them across a restart, and shoots both themes', async () => {
    let page = run.app.page
    await page.getByRole('link', { name: 'Settings' }).click()
    await byTestId(page, 'settings-view').waitFor()
    assert.equal(new URL(page.url()).hash, '#/settings')

    await page.locator('[data-theme-choice="dark"]').click()
    await page.locator('[data-accent="#4a90d9"]').click()
    await expectAppearance(page, STEEL_BLUE.dark)
    await screenshot(page, 'frame-dark')

    await page.locator('[data-theme-choice="light"]').click()
    await expectAppearance(page, STEEL_BLUE.light)
    await screenshot(page, 'frame-light')

    // A custom colour: an incomplete one changes nothing, the completed one applies.
    await byTestId(page, 'custom-accent').click()
    const text = byTestId(page, 'custom-accent-text')
    await text.fill('#2ea89')
    assert.equal((await appearanceOf(page)).accent, '#2871be')
    await text.fill('#2EA89E')
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--velquist-accent') !== '#2871be')
    const chosen = await appearanceOf(page)
    assert.equal(await page.locator('[data-accent="#2ea89e"]').getAttribute('aria-pressed'), 'false', 'exact text only')

    await storedSettings(run.home, { theme: 'light', accentColor: '#2EA89E' })

    assert.deepEqual(run.app.problems, [], 'no console errors on the page')
    await run.restart()
    page = run.app.page
    assert.deepEqual(await appearanceOf(page), chosen)
    await page.goto(`${run.server.origin}#/settings`)
    await byTestId(page, 'settings-view').waitFor()
    assert.equal(await page.locator('[data-theme-choice="light"]').getAttribute('aria-checked'), 'true')
    assert.equal(await byTestId(page, 'custom-accent-text').inputValue(), '#2EA89E')
  })

  it('follows the system colour scheme while the theme is "system"', async () => {
    const page = run.app.page
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.locator('[data-accent="#4a90d9"]').click()
    await page.locator('[data-theme-choice="system"]').click()
    await themeApplied(page, 'dark')
    assert.equal((await appearanceOf(page)).hover, '#6ca5e0')
    await page.emulateMedia({ colorScheme: 'light' })
    await expectAppearance(page, STEEL_BLUE.light)
    assert.deepEqual(run.app.problems, [])
  })
})
