// The terminal's colours follow the app's resolved theme.
import type { ITheme } from '@xterm/xterm'

export type TerminalFlavour = 'default' | 'refresh'

export function terminalTheme(theme: 'dark' | 'light', flavour: TerminalFlavour = 'default'): ITheme {
  const dark = theme === 'dark'
  const cursor = flavour === 'refresh' ? (dark ? '#a1a1aa' : '#71717a') : '#ff69b4'
  return dark
    ? { background: '#191a20', foreground: '#e4e4e7', cursor, selectionBackground: '#4a90d955' }
    : { background: '#f5f5f7', foreground: '#18181b', cursor, selectionBackground: '#2e6bbf40' }
}
