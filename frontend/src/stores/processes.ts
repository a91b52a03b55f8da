// Dev servers as the front end follows them, per key (a project's id for its own server, a
// workstream's id for one in its worktree): status, port and URL from "dev-server-event", the
// detected start command per worktree, and how far a branch is behind the default branch.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api, events } from '../shell/api'
import type { DevServerErrorEvent, DevServerEvent } from '../shell/answers'
import { invokeCommand, type Unlisten } from '../shell/bridge'

export type ServerStatus = 'stopped' | 'starting' | 'running'

export type { DevServerErrorEvent, DevServerEvent }

export interface DetectedCommand {
  command: string
  cwd: string
}

export interface Staleness {
  behind: number
  ahead: number
}

export const previewLabel = (key: string) => `preview-${key.slice(0, 8)}`

export const useProcessesStore = defineStore('processes', () => {
  const status = ref<Record<string, ServerStatus>>({})
  const ports = ref<Record<string, number>>({})
  const urls = ref<Record<string, string>>({})
  const detectedCommands = ref<Record<string, DetectedCommand>>({})
  const staleness = ref<Record<string, Staleness>>({})
  const errorsByServer = ref<Record<string, DevServerErrorEvent[]>>({})
  // Keys whose preview window opens once the server is ready.
  const previewWanted = new Set<string>()
  const detectionAsked = new Set<string>()
  const previewOpen = new Set<string>()
  let subscriptions: Promise<Unlisten[]> | undefined

  function onServerEvent(event: DevServerEvent) {
    const key = event.projectId
    if (event.eventType === 'starting') {
      status.value = { ...status.value, [key]: 'starting' }
    } else if (event.eventType === 'ready' && event.port != null) {
      status.value = { ...status.value, [key]: 'running' }
      ports.value = { ...ports.value, [key]: event.port }
      const url = event.url ?? `http://localhost:${event.port}`
      urls.value = { ...urls.value, [key]: url }
      if (previewWanted.delete(key)) {
        previewOpen.add(key)
        api.openPreviewWindow(previewLabel(key), url, `Preview · :${event.port}`).catch((error: unknown) => {
          console.warn('[processes] failed to open the preview window:', error)
        })
      } else {
        invokeCommand('plugin:opener|open_url', { url }).catch((error: unknown) => {
          console.warn('[processes] failed to open the browser:', error)
        })
      }
    } else if (event.eventType === 'stopped') {
      const { [key]: _s, ...restStatus } = status.value
      const { [key]: _p, ...restPorts } = ports.value
      const { [key]: _u, ...restUrls } = urls.value
      status.value = restStatus
      ports.value = restPorts
      urls.value = restUrls
      previewWanted.delete(key)
      if (previewOpen.delete(key)) api.closePreviewWindow(previewLabel(key)).catch(() => {})
    }
  }

  function onServerError(event: DevServerErrorEvent) {
    const key = event.projectId
    errorsByServer.value = { ...errorsByServer.value, [key]: [...(errorsByServer.value[key] ?? []), event] }
  }

  /** Subscribes once to the dev-server events; later calls do nothing. */
  function init(): Promise<Unlisten[]> {
    subscriptions ??= Promise.all([
      events.onDevServerEvent(onServerEvent),
      events.onDevServerError(onServerError),
    ])
    return subscriptions
  }

  async function detectForWorktree(key: string, folder: string): Promise<void> {
    if (detectionAsked.has(key)) return
    detectionAsked.add(key)
    try {
      const found = await api.detectDevServer(folder)
      if (found) detectedCommands.value = { ...detectedCommands.value, [key]: { command: found.command, cwd: folder } }
    } catch (error) {
      console.warn('[processes] dev-server detection failed:', error)
    }
  }

  const getDetectedCommand = (key: string): DetectedCommand | undefined => detectedCommands.value[key]

  function forgetDetectedCommand(key: string) {
    const { [key]: _, ...rest } = detectedCommands.value
    detectedCommands.value = rest
    detectionAsked.delete(key)
  }

  async function fetchStaleness(key: string, projectPath: string, branchName: string): Promise<void> {
    try {
      const history = await api.gitBranchHistory(projectPath, branchName)
      if (history) staleness.value = { ...staleness.value, [key]: { behind: history.behind, ahead: history.ahead } }
    } catch {
      // A branch that cannot be compared shows no count.
    }
  }

  const getStaleness = (key: string): Staleness | undefined => staleness.value[key]
  const getStatus = (key: string): ServerStatus => status.value[key] ?? 'stopped'
  const getPort = (key: string): number | undefined => ports.value[key]
  const getUrl = (key: string): string | undefined => urls.value[key]
  const getErrors = (key: string): DevServerErrorEvent[] => errorsByServer.value[key] ?? []

  async function stopDevServer(key: string): Promise<void> {
    await api.stopDevServer(key)
  }

  async function toggleServer(key: string, command: string, folder: string, openPreview = false): Promise<void> {
    if (getStatus(key) === 'stopped') {
      status.value = { ...status.value, [key]: 'starting' }
      if (openPreview) previewWanted.add(key)
      try {
        await api.startDevServer(key, command, folder)
      } catch (error) {
        previewWanted.delete(key)
        const { [key]: _, ...rest } = status.value
        status.value = rest
        throw error
      }
    } else {
      await stopDevServer(key)
    }
  }

  return {
    detectedCommands,
    errorsByServer,
    init,
    detectForWorktree,
    getDetectedCommand,
    forgetDetectedCommand,
    fetchStaleness,
    getStaleness,
    toggleServer,
    stopDevServer,
    getStatus,
    getPort,
    getUrl,
    getErrors,
  }
})
