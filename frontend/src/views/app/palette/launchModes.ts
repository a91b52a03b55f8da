// The palette's launch modes and how they map to the remembered `lastNewPanelMode` setting.
import type { NewPanelMode } from '../../../stores/settings'

export type LaunchMode = 'chat' | 'terminal-agent' | 'shell'

export const LAUNCH_MODES: { mode: LaunchMode; label: string; worktree: boolean; setting: NewPanelMode }[] = [
  { mode: 'chat', label: 'Chat', worktree: true, setting: 'workstream' },
  { mode: 'terminal-agent', label: 'Terminal Agent', worktree: true, setting: 'terminal-workstream' },
  { mode: 'shell', label: 'Shell', worktree: false, setting: 'terminal' },
]

export function modeFromSetting(value: string): LaunchMode {
  if (value === 'terminal-workstream') return 'terminal-agent'
  if (value === 'terminal') return 'shell'
  return 'chat'
}

export const settingOfMode = (mode: LaunchMode): NewPanelMode => LAUNCH_MODES.find((m) => m.mode === mode)!.setting

export const PLACEHOLDERS: Record<LaunchMode, string> = {
  chat: 'What do you want to build?',
  'terminal-agent': 'Press Enter to start terminal agent...',
  shell: 'Press Enter to open shell...',
}
