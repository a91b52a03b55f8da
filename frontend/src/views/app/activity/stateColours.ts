import type { StateColour } from './activityRules'

export const TEXT_COLOUR: Record<StateColour, string> = {
  amber: 'text-status-thinking',
  red: 'text-status-error',
  green: 'text-status-active',
  blue: 'text-accent',
  muted: 'text-muted',
}

export const DOT_COLOUR: Record<StateColour, string> = {
  amber: 'bg-status-thinking',
  red: 'bg-status-error',
  green: 'bg-status-active',
  blue: 'bg-accent',
  muted: 'bg-status-idle',
}
