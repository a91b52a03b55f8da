// The text an error entry becomes when it is handed to the workstream's agent.
import type { ServerError } from '../../stores/processes'

/** "12s ago" under a minute, else whole minutes rounded half up: 90 seconds is "2m ago". */
export function errorAge(timestamp: number, nowMs: number): string {
  const seconds = Math.round((nowMs - timestamp) / 1000)
  return seconds < 60 ? `${seconds}s ago` : `${Math.round(seconds / 60)}m ago`
}

export function errorText(entry: ServerError, nowMs: number): string {
  const times = entry.count > 1 ? ` (occurred ${entry.count} times)` : ''
  let text = `Dev server ${entry.severity}${times}, ${errorAge(entry.timestamp, nowMs)}:\n\`${entry.message}\``
  // Where it points and what the server printed under it, so the agent knows which file to open.
  if (entry.location) text += `\nat ${entry.location}`
  if (entry.detail) text += `\n\`\`\`\n${entry.detail}\n\`\`\``
  return text
}

/** Every entry, oldest first, separated by a blank line. */
export const allErrorsText = (entries: readonly ServerError[], nowMs: number): string =>
  entries.map((e) => errorText(e, nowMs)).join('\n\n')

export const badgeText = (unread: number): string => (unread > 99 ? '99+' : String(unread))
