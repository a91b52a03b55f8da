// How key names of shortcut entries are drawn on key caps. "Cmd" stands for the platform's command
// key: ⌘ on a Mac, Ctrl elsewhere (where the bindings answer to Control).

const MAC_SYMBOLS: Record<string, string> = { Cmd: '⌘', Ctrl: '⌃', Shift: '⇧', Alt: '⌥', Enter: '↵', Escape: 'Esc' }
const PC_NAMES: Record<string, string> = {
  Cmd: 'Ctrl',
  Ctrl: 'Ctrl',
  Shift: 'Shift',
  Alt: 'Alt',
  Enter: '↵',
  Escape: 'Esc',
}

export function isMacPlatform(
  nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator,
): boolean {
  const platform =
    (nav as { userAgentData?: { platform?: string } } | undefined)?.userAgentData?.platform ?? nav?.platform ?? ''
  return /mac|iphone|ipad/i.test(platform) || (!platform && /Mac OS X/.test(nav?.userAgent ?? ''))
}

const mac = isMacPlatform()

export const keyCap = (name: string, onMac = mac): string => (onMac ? MAC_SYMBOLS : PC_NAMES)[name] ?? name

/** A whole shortcut as one label: "⌘K" on a Mac, "Ctrl+K" elsewhere. */
export const shortcutLabel = (keys: string[], onMac = mac): string =>
  keys.map((key) => keyCap(key, onMac)).join(onMac ? '' : '+')
