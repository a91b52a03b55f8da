// Copying out of a terminal. In the window the page's own clipboard calls leave only WebKit's private
// entry on the X clipboard, which other programs cannot paste, so the shell puts plain text there
// itself; in a browser the page's clipboard is the user's.
import { inDesktopShell, invokeCommand } from '../../shell/bridge'
import { servedToBrowser } from '../../shell/opening'

const inWindow = (): boolean => inDesktopShell && !servedToBrowser()

/**
 * Puts text on the clipboard, or on the PRIMARY selection that a middle click pastes (window only:
 * a browser page has no say over it).
 */
export async function copyText(text: string, primary = false): Promise<void> {
  if (inWindow()) await invokeCommand('plugin:window|write_clipboard', { text, primary })
  else if (!primary) await navigator.clipboard.writeText(text)
}

/** The keys that copy a terminal's selection: Ctrl+Shift+C and Ctrl+Insert as in Linux terminals, Meta+C. */
export function copyKey(event: KeyboardEvent): 'copy' | 'meta' | null {
  const key = event.key.toLowerCase()
  if (event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && key === 'c') return 'copy'
  if (event.ctrlKey && !event.shiftKey && !event.altKey && key === 'insert') return 'copy'
  if (event.metaKey && !event.ctrlKey && key === 'c') return 'meta'
  return null
}
