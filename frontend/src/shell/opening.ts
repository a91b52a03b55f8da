// Opening a dev server's page. In the window, a URL goes to the default browser and a preview to a
// window of its own; served to a browser, that browser is the user's, so both become a new tab there.
import { api } from './api'
import { invokeCommand } from './bridge'

export const servedToBrowser = (): boolean =>
  typeof window !== 'undefined' && (window.__velquist as { mode?: string } | undefined)?.mode === 'serve'

/** A new tab that cannot reach back into the app; false when the browser blocked it. */
function openTab(url: string): boolean {
  const tab = window.open(url, '_blank')
  if (!tab) return false
  tab.opener = null
  return true
}

export async function openInBrowser(url: string): Promise<boolean> {
  if (servedToBrowser()) return openTab(url)
  try {
    await invokeCommand('plugin:opener|open_url', { url })
    return true
  } catch (error) {
    console.warn('[processes] failed to open the browser:', error)
    return false
  }
}

export async function openPreview(label: string, url: string, title: string): Promise<boolean> {
  if (servedToBrowser()) return openTab(url)
  try {
    await api.openPreviewWindow(label, url, title)
    return true
  } catch (error) {
    console.warn('[processes] failed to open the preview window:', error)
    return false
  }
}

export async function closePreview(label: string): Promise<void> {
  // A tab is the user's to close.
  if (servedToBrowser()) return
  await api.closePreviewWindow(label).catch(() => {})
}
