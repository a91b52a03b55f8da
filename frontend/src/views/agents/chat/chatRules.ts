// How the chat draws its messages: tool badges and details, transport labels, phase labels and the
// waiting time.
import { agentCliLabel, agentCliStream } from '../../../lib/agentClis'

export const cliStreamLabel = agentCliStream
export const cliDisplayName = agentCliLabel

const BADGES: Record<string, string> = { Glob: 'G', Grep: 'S', Read: 'R', Edit: 'E', Write: 'W', Bash: '$', Task: 'A' }
export const toolBadge = (tool: string | undefined): string => BADGES[tool ?? ''] ?? 'T'

/** At most 80 characters: longer texts keep their first 77 and "...". */
export const cut80 = (text: string): string => (text.length > 80 ? `${text.slice(0, 77)}...` : text)

/** The last two segments of a path; a path of at most two segments whole. */
export function lastTwoSegments(path: string): string {
  const parts = path.split('/').filter((p) => p !== '')
  return parts.length <= 2 ? path : parts.slice(-2).join('/')
}

/** The detail shown beside a tool's name. */
export function toolDetail(tool: string | undefined, content: string): string {
  if (content === '') return ''
  switch (tool) {
    case 'Grep':
    case 'Glob':
      return content
    case 'Bash':
      return cut80(content)
    case 'Read':
      return lastTwoSegments(content)
    default:
      return content.startsWith('/') ? lastTwoSegments(content) : content
  }
}

export const wordCount = (text: string): number => text.split(/\s+/).filter((w) => w !== '').length

const PHASES: Record<string, { bar: string; panel: string }> = {
  naming: { bar: 'generating name', panel: 'Generating name...' },
  worktree: { bar: 'creating worktree', panel: 'Creating workspace...' },
  resolving: { bar: 'resolving credentials', panel: 'Resolving identity...' },
  validating: { bar: 'validating credentials', panel: 'Checking credentials...' },
  spawning: { bar: 'launching CLI', panel: 'Starting agent...' },
}

export const panelPhaseLabel = (phase: string | undefined): string =>
  PHASES[phase ?? '']?.panel ?? 'Waiting for output...'

export const barStartLabel = (phase: string | undefined): string => {
  const label = PHASES[phase ?? '']?.bar
  return label ? `Starting... (${label})` : 'Starting...'
}

/** Seconds waited, as '45s' under a minute and '1m 15s' from a minute on; '' before the first. */
export function elapsedLabel(seconds: number): string {
  if (seconds < 1) return ''
  if (seconds < 60) return `${seconds}s`
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`
}

/** An option's description as its button shows it: at most 60 characters and "...". */
export const optionDescription = (text: string): string => (text.length > 60 ? `${text.slice(0, 60)}...` : text)

/** A row's height before it is first drawn: about a line of 90 characters at 20 px, and its gap. */
export const estimatedHeight = (message: { content: string }): number =>
  12 + Math.min(600, 28 + Math.ceil(message.content.length / 90) * 20)
