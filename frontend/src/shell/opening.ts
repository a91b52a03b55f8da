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

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/** Whether something answers an HTTP request at `url` now (any status counts). */
async function answers(url: string): Promise<boolean> {
  try {
    const rid = await invokeCommand<number>('plugin:http|fetch', {
      clientConfig: { method: 'GET', url, connectTimeout: 2000 },
    })
    // Outside the desktop shell there is nothing to ask with: take the server at its word.
    if (rid === undefined) return true
    await invokeCommand('plugin:http|fetch_send', { rid })
    invokeCommand('plugin:http|fetch_cancel_body', { rid }).catch(() => {})
    return true
  } catch {
    return false
  }
}

/**
 * Resolves once a dev server answers at `url`, or after `limitMs` at the latest. A server prints
 * its address a moment before it accepts connections, and a page opened in that moment shows the
 * browser's error page.
 */
export async function untilAnswering(url: string, limitMs = 30_000): Promise<void> {
  let expired = false
  const limit = pause(limitMs).then(() => (expired = true))
  const poll = (async () => {
    while (!expired && !(await answers(url))) await pause(250)
  })()
  await Promise.race([poll, limit])
  expired = true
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
