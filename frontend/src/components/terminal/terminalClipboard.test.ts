import { describe, expect, it } from 'vitest'
import { copyKey } from './terminalClipboard'

const key = (key: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>> = {}) =>
  new KeyboardEvent('keydown', { key, ...mods })

describe('copyKey', () => {
  it.each([
    ['Ctrl+Shift+C', key('C', { ctrlKey: true, shiftKey: true }), 'copy'],
    ['Ctrl+Shift+c (caps lock)', key('c', { ctrlKey: true, shiftKey: true }), 'copy'],
    ['Ctrl+Insert', key('Insert', { ctrlKey: true }), 'copy'],
    ['Meta+C', key('c', { metaKey: true }), 'meta'],
    ['Ctrl+C is the interrupt', key('c', { ctrlKey: true }), null],
    ['Ctrl+Alt+Shift+C', key('C', { ctrlKey: true, shiftKey: true, altKey: true }), null],
    ['Shift+Insert pastes', key('Insert', { shiftKey: true }), null],
    ['a plain c', key('c'), null],
  ])('%s', (_, event, expected) => {
    expect(copyKey(event)).toBe(expected)
  })
})
