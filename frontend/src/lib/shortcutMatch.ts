// When a key press fires a bound shortcut. "Cmd" is Meta (Command, or the Windows key) or Control,
// so one binding serves every platform; Shift must match exactly so Cmd+B and Cmd+Shift+B differ.

export interface KeyBinding {
  key: string
  meta?: boolean
  shift?: boolean
}

export interface KeyPress {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  shiftKey: boolean
}

export function matchesBinding(press: KeyPress, binding: KeyBinding): boolean {
  // Letters compare without case, so Shift+B (key "B") still matches a binding on "b".
  if (press.key.toLowerCase() !== binding.key.toLowerCase()) return false
  if (binding.meta && !(press.metaKey || press.ctrlKey)) return false
  if (Boolean(binding.shift) !== press.shiftKey) return false
  return true
}
