// The operating system's folder picker (window mode) or the page's own picker (serve mode); both
// answer through "plugin:dialog|open".
import { invokeCommand } from './bridge'

/** Resolves to the chosen folder, or null when the user cancels (or outside the desktop shell). */
export async function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  const answer = await invokeCommand<string | string[] | null>('plugin:dialog|open', {
    options: { directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) },
  })
  if (Array.isArray(answer)) return answer[0] ?? null
  return typeof answer === 'string' && answer !== '' ? answer : null
}

/** The last component of a folder path, whichever separator it uses. */
export function lastPathComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '')
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1)
}
