// A click on a link inside rendered markdown opens it through the opener facility, never through
// the page.
import { invokeCommand } from '../../shell/bridge'
import { openableUrl } from './markdown'

export function openClickedLink(event: MouseEvent): void {
  const anchor = (event.target as HTMLElement | null)?.closest('a')
  if (!anchor) return
  event.preventDefault()
  const url = openableUrl(anchor.getAttribute('href'))
  if (url)
    invokeCommand('plugin:opener|open_url', { url }).catch((error: unknown) =>
      console.warn('[chat] link not opened:', error),
    )
}
