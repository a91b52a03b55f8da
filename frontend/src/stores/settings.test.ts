import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, removeFakeShell, type FakeShell } from '../shell/testing/fakeShell'
import { defaultSettings, mergeStoredSettings } from './settings'
import { freshStores } from './testing/storeHarness'

afterEach(removeFakeShell)

/** A shell whose key-value facility keeps files in memory and on "disk" (what "save" wrote). */
function shellWithFiles(onDisk: Record<string, Record<string, unknown>> = {}) {
  const fake = installFakeShell()
  const open = new Map<string, Record<string, unknown>>()
  const answer = fake.invoke.getMockImplementation()!
  fake.invoke.mockImplementation(async (name, args) => {
    const { path = '', key = '', value } = args as { path?: string; key?: string; value?: unknown }
    const file = () => open.get(path) ?? {}
    switch (name) {
      case 'plugin:store|load':
        if (!open.has(path)) open.set(path, structuredClone(onDisk[path] ?? {}))
        return null
      case 'plugin:store|get':
        return file()[key] ?? null
      case 'plugin:store|set':
        open.set(path, { ...file(), [key]: structuredClone(value) })
        return null
      case 'plugin:store|save':
        onDisk[path] = structuredClone(file())
        return null
      default:
        return answer(name, args)
    }
  })
  return { fake, onDisk }
}

const flushMicrotasks = () => new Promise<void>((resolve) => setTimeout(resolve, 0))
const sent = (fake: FakeShell, name: string) => fake.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a)

describe('reading a stored record', () => {
  it.each([
    [
      'navWidth 0 and navExpanded false are honoured',
      { navWidth: 0, navExpanded: false },
      { navWidth: 0, navExpanded: false },
    ],
    ['an empty theme keeps "system"', { theme: '', accentColor: '' }, { theme: 'system', accentColor: '#4a90d9' }],
    [
      'present texts and lists are taken',
      { theme: 'light', collapsedGroups: ['g1'] },
      { theme: 'light', collapsedGroups: ['g1'] },
    ],
    [
      'a value of the wrong kind keeps the default',
      { collapsedGroups: 'g1', navWidth: '300', feedExpanded: 1 },
      { collapsedGroups: [], navWidth: 240, feedExpanded: true },
    ],
    [
      'false flags are honoured',
      { autoFetchOnVisit: false, autoResumeTerminals: false },
      { autoFetchOnVisit: false, autoResumeTerminals: false },
    ],
  ])('%s', (_, stored, expected) => {
    expect(mergeStoredSettings(stored)).toMatchObject(expected)
  })

  it('ignores unknown keys and a record that is no object', () => {
    expect(mergeStoredSettings({ extra: 1 })).toEqual(defaultSettings())
    expect(mergeStoredSettings(['theme'])).toEqual(defaultSettings())
  })
})

describe('the settings store', () => {
  it('writes nothing at load when the file has no record, and the full record at the first change', async () => {
    const { fake, onDisk } = shellWithFiles()
    const { settings } = await freshStores()
    await settings.load()
    expect(sent(fake, 'plugin:store|set')).toEqual([])
    expect(sent(fake, 'set_error_monitoring')).toEqual([])

    settings.navWidth = 300
    await vi.waitFor(() => expect(onDisk['settings.json']).toBeDefined())
    expect(onDisk['settings.json']!.settings).toEqual({ ...defaultSettings(), navWidth: 300 })
  })

  it('keeps a collapsed group across a restart', async () => {
    const { onDisk } = shellWithFiles()
    const first = await freshStores()
    await first.settings.load()
    await first.settings.toggleGroupCollapsed('g1')
    await first.settings.toggleGroupCollapsed('g2')
    await first.settings.toggleGroupCollapsed('g1')

    shellWithFiles(onDisk)
    const restarted = await freshStores()
    await restarted.settings.load()
    expect(restarted.settings.collapsedGroups).toEqual(['g2'])
  })

  it('replays error monitoring at load only when on, and sends every change even if the command fails', async () => {
    const { fake, onDisk } = shellWithFiles({ 'settings.json': { settings: { errorMonitoringEnabled: true } } })
    fake.answers.set('set_error_monitoring', { err: 'not available yet' })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { settings } = await freshStores()
    await settings.load()
    expect(sent(fake, 'set_error_monitoring')).toEqual([{ enabled: true }])

    await settings.setErrorMonitoring(false)
    expect(sent(fake, 'set_error_monitoring')).toEqual([{ enabled: true }, { enabled: false }])
    expect(onDisk['settings.json']!.settings).toMatchObject({ errorMonitoringEnabled: false })
  })

  it('keeps the editor defaults when detection fails, and never writes editorSettings', async () => {
    const { fake, onDisk } = shellWithFiles()
    fake.answers.set('detect_editor_settings', { err: 'no home' })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { settings } = await freshStores()
    await settings.load()
    expect(settings.editorSettings).toEqual({
      tabSize: 4,
      insertSpaces: true,
      wordWrap: false,
      trimTrailingWhitespace: false,
      insertFinalNewline: false,
      detectedFrom: 'none',
    })
    expect(error).toHaveBeenCalledWith('[settings] failed to detect editor settings:', 'no home')

    const detected = { tabSize: 2, insertSpaces: false, wordWrap: true, detectedFrom: 'vscode' }
    fake.answers.set('detect_editor_settings', {
      ok: { ...detected, trimTrailingWhitespace: true, insertFinalNewline: true },
    })
    await settings.load()
    expect(settings.editorSettings).toMatchObject({ tabSize: 2, detectedFrom: 'vscode' })
    await settings.setTheme('dark')
    expect(Object.keys(onDisk['settings.json']!.settings as object)).toEqual(Object.keys(defaultSettings()))
  })

  it('puts the latest record on disk when an earlier write answers late', async () => {
    const { fake, onDisk } = shellWithFiles()
    const { settings } = await freshStores()
    await settings.load()
    const answer = fake.invoke.getMockImplementation()!
    let releaseFirst!: () => void
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve))
    let held = false
    fake.invoke.mockImplementation(async (name, args) => {
      if (name === 'plugin:store|set' && !held) {
        held = true
        await firstHeld
      }
      return answer(name, args)
    })
    const themeSaved = settings.setTheme('light')
    await vi.waitFor(() => expect(held).toBe(true))
    const accentSaved = settings.setAccentColor('#2EA89E')
    await flushMicrotasks()
    releaseFirst()
    await Promise.all([themeSaved, accentSaved])
    expect(onDisk['settings.json']!.settings).toMatchObject({ theme: 'light', accentColor: '#2EA89E' })
  })

  it('applies the loaded theme and accent to the page', async () => {
    shellWithFiles({ 'settings.json': { settings: { theme: 'light', accentColor: '#7c5cbf' } } })
    const { settings } = await freshStores()
    await settings.load()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(document.documentElement.style.getPropertyValue('--velquist-accent')).not.toBe('')
  })
})
