// The user's interface settings: fourteen keys kept in the shell's key-value file "settings.json"
// under "settings", plus the detected editor settings, which are never written.
import { defineStore } from 'pinia'
import { reactive, ref, toRefs, watch } from 'vue'
import { api } from '../shell/api'
import type { EditorSettings } from '../shell/answers'
import { invokeCommand } from '../shell/bridge'
import { openKeyValueFile, setAsideKeyValueFile } from '../shell/keyValueStore'
import * as appearance from '../shell/appearance'
import { messageOf } from '../lib/errors'

export const SETTINGS_FILE = 'settings.json'
export const SETTINGS_KEY = 'settings'

export type Theme = 'system' | 'light' | 'dark'
export type NewPanelMode = 'workstream' | 'terminal-workstream' | 'terminal' | 'editor'
export type LearningPersona = 'expert' | 'explorer' | 'maker' | 'builder'
export type IsolationMode = 'worktree' | 'main'

export interface PersistedSettings {
  theme: Theme
  accentColor: string
  modelDefaults: Record<string, unknown>
  navExpanded: boolean
  feedExpanded: boolean
  navWidth: number
  feedWidth: number
  lastNewPanelMode: NewPanelMode
  collapsedGroups: string[]
  learningPersona: LearningPersona
  errorMonitoringEnabled: boolean
  autoFetchOnVisit: boolean
  autoResumeTerminals: boolean
  defaultIsolationMode: IsolationMode
}

export type { EditorSettings }

export const defaultSettings = (): PersistedSettings => ({
  theme: 'system',
  accentColor: '#4a90d9',
  modelDefaults: {},
  navExpanded: true,
  feedExpanded: true,
  navWidth: 240,
  feedWidth: 320,
  lastNewPanelMode: 'workstream',
  collapsedGroups: [],
  learningPersona: 'expert',
  errorMonitoringEnabled: false,
  autoFetchOnVisit: true,
  autoResumeTerminals: true,
  defaultIsolationMode: 'worktree',
})

export const defaultEditorSettings = (): EditorSettings => ({
  tabSize: 4,
  insertSpaces: true,
  wordWrap: false,
  trimTrailingWhitespace: false,
  insertFinalNewline: false,
  detectedFrom: 'none',
})

// Taken only when present and not empty: an empty text keeps the default.
const TEXT_OR_LIST_KEYS = [
  'theme',
  'accentColor',
  'modelDefaults',
  'lastNewPanelMode',
  'collapsedGroups',
  'learningPersona',
  'defaultIsolationMode',
] as const
// Taken whenever present: false and 0 are real choices.
const FLAG_OR_NUMBER_KEYS = [
  'navExpanded',
  'feedExpanded',
  'navWidth',
  'feedWidth',
  'errorMonitoringEnabled',
  'autoFetchOnVisit',
  'autoResumeTerminals',
] as const

const kindOf = (value: unknown) => (Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value)

/**
 * The settings a stored record yields over the defaults. A value of the wrong kind (a text where a
 * list belongs) keeps the default, so a hand-edited file cannot break the views that read it.
 */
export function mergeStoredSettings(stored: unknown): PersistedSettings {
  const merged = defaultSettings()
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return merged
  const record = stored as Record<string, unknown>
  const target = merged as unknown as Record<string, unknown>
  for (const key of TEXT_OR_LIST_KEYS) {
    const value = record[key]
    if (value === undefined || value === null || value === '') continue
    if (kindOf(value) === kindOf(target[key])) target[key] = value
  }
  for (const key of FLAG_OR_NUMBER_KEYS) {
    const value = record[key]
    if (kindOf(value) === kindOf(target[key]) && (typeof value !== 'number' || Number.isFinite(value))) {
      target[key] = value
    }
  }
  return merged
}

/** The store facility's answer for a file that does not hold a JSON object. */
const DAMAGED_FILE = /^store (\S+) is not a JSON object$/

/** Where the settings file lives, for the message that names it; the bare name when unknown. */
async function settingsFilePath(): Promise<string> {
  try {
    const folder = await invokeCommand<string>('plugin:path|resolve_directory', { directory: 'appData' })
    if (!folder) return SETTINGS_FILE
    return `${folder.replace(/\/+$/, '')}/${SETTINGS_FILE}`
  } catch {
    return SETTINGS_FILE
  }
}

export const useSettingsStore = defineStore('settings', () => {
  const state = reactive(defaultSettings())
  const editorSettings = ref<EditorSettings>(defaultEditorSettings())
  /** The full path of a settings file that could not be read as settings; null while it reads. */
  const damagedFile = ref<string | null>(null)
  // While a load replaces the fields, the watcher below must not write them back.
  let replacing = false
  let lastSave: Promise<void> = Promise.resolve()

  const snapshot = (): PersistedSettings => JSON.parse(JSON.stringify(state)) as PersistedSettings

  async function save(): Promise<void> {
    const file = await openKeyValueFile(SETTINGS_FILE)
    await file.set(SETTINGS_KEY, snapshot())
    await file.save()
  }

  // Every change writes the whole record. Writes go one after another: the shell runs calls in
  // parallel, so an earlier record overtaking a later one would put the older settings on disk.
  watch(
    state,
    () => {
      if (replacing) return
      lastSave = lastSave.then(save).catch((error: unknown) => {
        console.error('[settings] failed to save settings:', error)
      })
    },
    { deep: true, flush: 'sync' },
  )

  async function openSettingsFile() {
    try {
      const file = await openKeyValueFile(SETTINGS_FILE)
      damagedFile.value = null
      return file
    } catch (error) {
      if (DAMAGED_FILE.test(messageOf(error))) damagedFile.value = await settingsFilePath()
      throw error
    }
  }

  /** Moves the damaged file aside (kept for the user) and loads the defaults in its place. */
  async function startFromDefaults(): Promise<string> {
    const moved = await setAsideKeyValueFile(SETTINGS_FILE)
    await load()
    return moved
  }

  async function load(): Promise<void> {
    const file = await openSettingsFile()
    const stored = await file.get(SETTINGS_KEY)
    if (stored !== undefined) {
      replacing = true
      try {
        Object.assign(state, mergeStoredSettings(stored))
      } finally {
        replacing = false
      }
    }
    appearance.setAccentColor(state.accentColor)
    appearance.setTheme(state.theme)
    // The back end starts with monitoring off, so only "on" needs telling.
    if (state.errorMonitoringEnabled) sendErrorMonitoring(true)
    try {
      const detected = await api.detectEditorSettings()
      if (detected) editorSettings.value = { ...defaultEditorSettings(), ...detected }
    } catch (error) {
      console.error('[settings] failed to detect editor settings:', error)
    }
  }

  function sendErrorMonitoring(enabled: boolean) {
    api.setErrorMonitoring(enabled).catch((error: unknown) => {
      console.warn('[settings] failed to switch error monitoring:', error)
    })
  }

  function setTheme(theme: Theme): Promise<void> {
    state.theme = theme
    appearance.setTheme(theme)
    return lastSave
  }

  function setAccentColor(color: string): Promise<void> {
    state.accentColor = color
    appearance.setAccentColor(color)
    return lastSave
  }

  function setLearningPersona(persona: LearningPersona): Promise<void> {
    state.learningPersona = persona
    return lastSave
  }

  function setErrorMonitoring(enabled: boolean): Promise<void> {
    state.errorMonitoringEnabled = enabled
    sendErrorMonitoring(enabled)
    return lastSave
  }

  function toggleGroupCollapsed(groupId: string): Promise<void> {
    state.collapsedGroups = state.collapsedGroups.includes(groupId)
      ? state.collapsedGroups.filter((id) => id !== groupId)
      : [...state.collapsedGroups, groupId]
    return lastSave
  }

  return {
    ...toRefs(state),
    editorSettings,
    damagedFile,
    load,
    startFromDefaults,
    save,
    setTheme,
    setAccentColor,
    setLearningPersona,
    setErrorMonitoring,
    toggleGroupCollapsed,
  }
})
