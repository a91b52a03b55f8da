// The frame's own entries of the shortcut registry, registered by the root view so they work in
// every state of the page.
import { useSettingsStore } from '../stores/settings'
import { useCommandPalette } from './useCommandPalette'
import { bind, register, toggleDialog } from './useShortcuts'

export function useFrameShortcuts() {
  const settings = useSettingsStore()
  const palette = useCommandPalette()
  const entries = [
    {
      id: 'toggle-sidebar',
      label: 'Toggle sidebar',
      keys: ['Cmd', 'B'],
      key: 'b',
      shift: false,
      handler: () => (settings.navExpanded = !settings.navExpanded),
    },
    {
      id: 'toggle-activity',
      label: 'Toggle activity feed',
      keys: ['Cmd', 'Shift', 'B'],
      key: 'b',
      shift: true,
      handler: () => (settings.feedExpanded = !settings.feedExpanded),
    },
    {
      id: 'command-palette',
      label: 'Command palette',
      keys: ['Cmd', 'K'],
      key: 'k',
      shift: false,
      handler: palette.toggle,
    },
    {
      id: 'keyboard-shortcuts',
      label: 'Keyboard shortcuts',
      keys: ['Cmd', '/'],
      key: '/',
      shift: false,
      handler: toggleDialog,
    },
  ]
  for (const { id, label, keys, key, shift, handler } of entries) {
    register({ id, label, keys, handler })
    bind(key, { meta: true, shift }, handler)
  }
}
