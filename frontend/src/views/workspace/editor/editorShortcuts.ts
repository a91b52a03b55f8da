// The editor panel's entries in the shortcut list. Registered once for the page; the keys act on the
// panel that is mounted now.
import { bind, register } from '../../../composables/useShortcuts'
import type { SearchMode } from './useEditorSearch'

let current: ((mode: SearchMode) => void) | null = null

const DISPLAY_ONLY = [
  { id: 'duplicate-line', label: 'Duplicate line', keys: ['Cmd', 'D'] },
  { id: 'copy', label: 'Copy', keys: ['Cmd', 'C'] },
  { id: 'paste', label: 'Paste', keys: ['Cmd', 'V'] },
]

/**
 * Binds Cmd+P, Cmd+Shift+F and Cmd+S for the calling panel's life and lists the editor's keys. Cmd+S
 * saves wherever the focus is in the panel's page, so the browser never offers to save the page.
 */
export function useEditorShortcuts(openSearch: (mode: SearchMode) => void, save: () => void) {
  register({
    id: 'quick-file-search',
    label: 'Quick file search',
    keys: ['Cmd', 'P'],
    handler: () => current?.('file'),
  })
  register({
    id: 'global-search',
    label: 'Search in files',
    keys: ['Cmd', 'Shift', 'F'],
    handler: () => current?.('content'),
  })
  for (const entry of DISPLAY_ONLY) register({ ...entry, handler: () => {} })
  current = openSearch
  bind('p', { meta: true, shift: false }, () => openSearch('file'))
  bind('f', { meta: true, shift: true }, () => openSearch('content'))
  bind('s', { meta: true, shift: false }, save)
  return () => {
    if (current === openSearch) current = null
  }
}
