// How key names of shortcut entries are drawn on key caps.
const SYMBOLS: Record<string, string> = { Cmd: '⌘', Ctrl: '⌃', Shift: '⇧', Alt: '⌥', Enter: '↵', Escape: 'Esc' }

export const keyCap = (name: string): string => SYMBOLS[name] ?? name
