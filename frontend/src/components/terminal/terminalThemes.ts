// The terminal's colours follow the app's resolved theme. The sign-in terminals ("refresh") carry a
// full ANSI palette of their own, so CLI prompts read the same in both themes.
import type { ITheme } from '@xterm/xterm'

export type TerminalFlavour = 'default' | 'refresh'

const SIGN_IN: Record<'dark' | 'light', ITheme> = {
  dark: {
    background: '#191a20',
    foreground: '#e4e4e7',
    cursor: '#a1a1aa',
    selectionBackground: '#27272a',
    black: '#18181b',
    red: '#ef4444',
    green: '#22c55e',
    yellow: '#eab308',
    blue: '#3b82f6',
    magenta: '#a855f7',
    cyan: '#06b6d4',
    white: '#e4e4e7',
    brightBlack: '#52525b',
    brightRed: '#f87171',
    brightGreen: '#4ade80',
    brightYellow: '#facc15',
    brightBlue: '#60a5fa',
    brightMagenta: '#c084fc',
    brightCyan: '#22d3ee',
    brightWhite: '#fafafa',
  },
  light: {
    background: '#f5f5f7',
    foreground: '#18181b',
    cursor: '#71717a',
    selectionBackground: '#e4e4e7',
    black: '#18181b',
    red: '#dc2626',
    green: '#16a34a',
    yellow: '#ca8a04',
    blue: '#2563eb',
    magenta: '#9333ea',
    cyan: '#0891b2',
    white: '#fafafa',
    brightBlack: '#a1a1aa',
    brightRed: '#ef4444',
    brightGreen: '#22c55e',
    brightYellow: '#eab308',
    brightBlue: '#3b82f6',
    brightMagenta: '#a855f7',
    brightCyan: '#06b6d4',
    brightWhite: '#ffffff',
  },
}

export function terminalTheme(theme: 'dark' | 'light', flavour: TerminalFlavour = 'default'): ITheme {
  if (flavour === 'refresh') return { ...SIGN_IN[theme] }
  return theme === 'dark'
    ? { background: '#191a20', foreground: '#e4e4e7', cursor: '#ff69b4', selectionBackground: '#4a90d955' }
    : { background: '#f5f5f7', foreground: '#18181b', cursor: '#ff69b4', selectionBackground: '#2e6bbf40' }
}
