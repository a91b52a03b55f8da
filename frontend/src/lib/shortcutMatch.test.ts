import { describe, expect, it } from 'vitest'
import { matchesBinding, type KeyBinding, type KeyPress } from './shortcutMatch'

const press = (key: string, mods: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress => ({
  key,
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  ...mods,
})

const sidebar: KeyBinding = { key: 'b', meta: true }
const activity: KeyBinding = { key: 'b', meta: true, shift: true }
const palette: KeyBinding = { key: 'k', meta: true }
const shortcuts: KeyBinding = { key: '/', meta: true }

describe('shortcut key matching', () => {
  it.each([
    ['Control+B toggles the rail', press('b', { ctrlKey: true }), sidebar, true],
    ['Meta+B toggles the rail', press('b', { metaKey: true }), sidebar, true],
    ['B alone does nothing', press('b'), sidebar, false],
    ['Control+Shift+B is not the rail', press('B', { ctrlKey: true, shiftKey: true }), sidebar, false],
    [
      'Control+Shift+B toggles the activity panel (key "B")',
      press('B', { ctrlKey: true, shiftKey: true }),
      activity,
      true,
    ],
    ['Control+B is not the activity panel', press('b', { ctrlKey: true }), activity, false],
    ['Control+K opens the palette', press('k', { ctrlKey: true }), palette, true],
    ['Control+Shift+K does nothing', press('K', { ctrlKey: true, shiftKey: true }), palette, false],
    ['Control+/ opens the shortcuts', press('/', { ctrlKey: true }), shortcuts, true],
    ['another key with the modifier does nothing', press('j', { ctrlKey: true }), palette, false],
  ])('%s', (_name, keyPress, binding, expected) => {
    expect(matchesBinding(keyPress, binding)).toBe(expected)
  })
})
