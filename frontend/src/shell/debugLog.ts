// Progress lines (what a flow is doing, each session event) stay out of the console unless the user
// asks for them: `localStorage.setItem('velquist:debug', '1')` in the page, then reload or go on.
// Faults keep their console.warn/console.error lines; only the chatter goes through here.
const KEY = 'velquist:debug'

export function debugEnabled(): boolean {
  try {
    return globalThis.localStorage?.getItem(KEY) === '1'
  } catch {
    return false
  }
}

/** Writes a progress line at debug level when the debug switch is on; does nothing otherwise. */
export function debugLog(...args: unknown[]): void {
  if (debugEnabled()) console.debug(...args)
}
