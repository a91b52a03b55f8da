import { describe, expect, it } from 'vitest'
import { isMacPlatform, keyCap, shortcutLabel } from './keyNames'

describe('key caps', () => {
  it.each([
    [['Cmd', 'K'], true, '⌘K'],
    [['Cmd', 'K'], false, 'Ctrl+K'],
    [['Cmd', 'Shift', 'B'], false, 'Ctrl+Shift+B'],
    [['Cmd', '/'], true, '⌘/'],
  ])('%j on a Mac: %s gives %s', (keys, mac, label) => {
    expect(shortcutLabel(keys, mac)).toBe(label)
  })

  it('never shows the Command sign off a Mac', () => {
    expect(['Cmd', 'Ctrl', 'Alt', 'Shift'].map((k) => keyCap(k, false))).toEqual(['Ctrl', 'Ctrl', 'Alt', 'Shift'])
  })

  it.each([
    [{ platform: 'Linux x86_64' }, false],
    [{ platform: 'MacIntel' }, true],
    [{ platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, true],
    [{ platform: 'Win32' }, false],
  ])('platform %j is a Mac: %s', (nav, mac) => {
    expect(isMacPlatform(nav)).toBe(mac)
  })
})
