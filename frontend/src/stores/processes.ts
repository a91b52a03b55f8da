// Dev servers as the front end follows them, per key (a project's id for its own server, a
// workstream's id for one in its worktree): status, port and URL from "dev-server-event", the errors
// from "dev-server-error", the detected start command per worktree, and how far a branch is behind
// the default branch.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { showInfo } from './toasts'
import { inBackground, whenIdle } from '../lib/backgroundQueue'
import { api, events } from '../shell/api'
import type { DevServerErrorEvent, DevServerEvent } from '../shell/answers'
import type { Unlisten } from '../shell/bridge'
import { closePreview, openInBrowser, openPreview, untilAnswering } from '../shell/opening'

export type ServerStatus = 'stopped' | 'starting' | 'running'

export type { DevServerErrorEvent, DevServerEvent }

export interface DetectedCommand {
  command: string
  cwd: string
}

export interface Staleness {
  behind: number
  ahead: number
  /** The branch it is measured against ("master" in some repositories). */
  defaultBranch?: string
}

export interface ServerError {
  severity: string
  message: string
  count: number
  timestamp: number
  location: string
  detail: string
}

export const MAX_ERRORS = 50
/** Lines of a server's output kept to say why it stopped. */
export const KEPT_OUTPUT_LINES = 8

/** A server that ended on its own: its exit text ("Process exited with code 2") and last lines. */
export interface ServerExit {
  status: string
  lines: string[]
}

const EXITED = /^Process exited with code /

export const previewLabel = (key: string) => `preview-${key.slice(0, 8)}`
export const previewTitle = (port: number) => `Preview · :${port}`

/** Whether a workstream's branch is behind the default branch far enough to say so. */
export const isBehind = (staleness: Staleness | undefined): boolean => (staleness?.behind ?? 0) > 0

// Colours and cursor moves a server prints are not for a plain text line.
const plainLine = (line: string) => line.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, '')

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  const { [key]: _, ...rest } = map
  return rest
}

export const useProcessesStore = defineStore('processes', () => {
  const serverStatus = ref<Record<string, ServerStatus>>({})
  const serverPorts = ref<Record<string, number>>({})
  const serverUrls = ref<Record<string, string>>({})
  const detectedCommands = ref<Record<string, DetectedCommand>>({})
  const staleness = ref<Record<string, Staleness>>({})
  const serverErrors = ref<Record<string, ServerError[]>>({})
  const unreadErrorCounts = ref<Record<string, number>>({})
  const serverExits = ref<Record<string, ServerExit>>({})
  // The recent output of each server, to show when it ends on its own; not shown live.
  const recentOutput = new Map<string, string[]>()
  const stoppedByUser = new Set<string>()
  const hasAnyRunning = computed(() =>
    Object.values(serverStatus.value).some((s) => s === 'running' || s === 'starting'),
  )
  // Servers whose "ready" opens a preview instead of the browser; not shown, so not reactive.
  const previewKeys = new Set<string>()
  const detectionAsked = new Set<string>()
  let subscriptions: Promise<Unlisten[]> | undefined

  function onServerEvent(event: DevServerEvent) {
    const key = event.projectId
    if (event.eventType === 'ready') {
      serverStatus.value = { ...serverStatus.value, [key]: 'running' }
      if (event.port) serverPorts.value = { ...serverPorts.value, [key]: event.port }
      if (!event.url) return
      serverUrls.value = { ...serverUrls.value, [key]: event.url }
      const url = event.url
      // Opened once the server answers; not at all when it stopped meanwhile.
      const opening = untilAnswering(url).then(() => {
        if (serverUrls.value[key] !== url) return true
        return previewKeys.has(key)
          ? openPreview(previewLabel(key), url, previewTitle(event.port ?? 0))
          : openInBrowser(url)
      })
      // A blocked tab or a missing browser still leaves the address where the user looks.
      void opening.then((opened) => {
        if (!opened) showInfo(`Dev server ready on :${event.port ?? ''}`, `Open ${url}`)
      })
    } else if (event.eventType === 'output') {
      // The exit is watched apart from the output pipes, so a server's last lines can come after
      // its exit: they belong to the exit's story.
      const exit = serverExits.value[key]
      if (exit && !serverStatus.value[key]) {
        const line = plainLine(event.content)
        if (line.trim() === '') return
        const lines = [...exit.lines, line].slice(-KEPT_OUTPUT_LINES)
        serverExits.value = { ...serverExits.value, [key]: { ...exit, lines } }
        return
      }
      const lines = recentOutput.get(key) ?? []
      lines.push(event.content)
      if (lines.length > KEPT_OUTPUT_LINES) lines.splice(0, lines.length - KEPT_OUTPUT_LINES)
      recentOutput.set(key, lines)
    } else if (event.eventType === 'stopped') {
      // A server the user stopped needs no explanation; one that ended by itself does.
      if (EXITED.test(event.content) && serverStatus.value[key] && !stoppedByUser.has(key)) {
        const lines = (recentOutput.get(key) ?? []).map(plainLine).filter((line) => line.trim() !== '')
        serverExits.value = { ...serverExits.value, [key]: { status: event.content, lines } }
      }
      recentOutput.delete(key)
      stoppedByUser.delete(key)
      serverStatus.value = without(serverStatus.value, key)
      serverPorts.value = without(serverPorts.value, key)
      serverUrls.value = without(serverUrls.value, key)
      if (previewKeys.delete(key)) void closePreview(previewLabel(key))
      clearErrors(key)
    }
  }

  function onServerError(event: DevServerErrorEvent) {
    const key = event.projectId
    const entry: ServerError = {
      severity: event.severity,
      message: event.message,
      count: event.count,
      timestamp: Date.now(),
      location: event.location ?? '',
      detail: event.detail ?? '',
    }
    const before = serverErrors.value[key] ?? []
    const last = before.at(-1)
    // A repeat the back end folded into its last entry updates that row instead of adding one,
    // and counts as unread only when the list had been read since.
    const folds =
      event.count > 1 &&
      !!last &&
      last.severity === entry.severity &&
      last.message === entry.message &&
      last.location === entry.location
    const list = folds
      ? [...before.slice(0, -1), { ...last, count: entry.count, timestamp: entry.timestamp }]
      : [...before, entry]
    serverErrors.value = { ...serverErrors.value, [key]: list.length > MAX_ERRORS ? list.slice(-MAX_ERRORS) : list }
    const unread = unreadErrorCounts.value[key] ?? 0
    if (!folds || unread === 0) unreadErrorCounts.value = { ...unreadErrorCounts.value, [key]: unread + 1 }
  }

  /** Subscribes once to the dev-server events; later calls do nothing. */
  function init(): Promise<Unlisten[]> {
    subscriptions ??= (async () => [
      await events.onDevServerEvent(onServerEvent),
      await events.onDevServerError(onServerError),
    ])()
    return subscriptions
  }

  async function detectForWorktree(key: string, folder: string): Promise<void> {
    if (detectedCommands.value[key] || detectionAsked.has(key)) return
    detectionAsked.add(key)
    try {
      // Asked for every listed workstream at once: after the page has drawn what was opened.
      await whenIdle()
      const found = await api.detectDevServer(folder)
      if (found) detectedCommands.value = { ...detectedCommands.value, [key]: { command: found.command, cwd: folder } }
    } catch (error) {
      console.warn('[processes] dev-server detection failed:', error)
    }
  }

  function forgetDetectedCommand(key: string) {
    detectedCommands.value = without(detectedCommands.value, key)
    detectionAsked.delete(key)
  }

  async function fetchStaleness(key: string, projectPath: string, branchName: string): Promise<void> {
    try {
      const history = await inBackground(() => api.gitBranchHistory(projectPath, branchName))
      if (history) noteStaleness(key, history)
    } catch {
      // A branch that cannot be compared keeps what it showed.
    }
  }

  /** Keeps a branch history's distance, so every view that loaded one shows the same count. */
  function noteStaleness(key: string, history: { behind: number; ahead: number; defaultBranch: string }) {
    // A keyed write: only the views of this branch wake (a hundred answers come one by one).
    staleness.value[key] = { behind: history.behind, ahead: history.ahead, defaultBranch: history.defaultBranch }
  }

  const getStatus = (key: string): ServerStatus => serverStatus.value[key] ?? 'stopped'
  const getPort = (key: string): number | undefined => serverPorts.value[key]
  const getUrl = (key: string): string | undefined => serverUrls.value[key]
  const getDetectedCommand = (key: string): DetectedCommand | undefined => detectedCommands.value[key]
  const getStaleness = (key: string): Staleness | undefined => staleness.value[key]
  const getErrors = (key: string): ServerError[] => serverErrors.value[key] ?? []
  const getUnreadCount = (key: string): number => unreadErrorCounts.value[key] ?? 0

  function markErrorsRead(key: string) {
    unreadErrorCounts.value = { ...unreadErrorCounts.value, [key]: 0 }
  }

  const getExit = (key: string): ServerExit | undefined => serverExits.value[key]
  function dismissExit(key: string) {
    if (serverExits.value[key]) serverExits.value = without(serverExits.value, key)
  }

  function clearErrors(key: string) {
    serverErrors.value = without(serverErrors.value, key)
    unreadErrorCounts.value = without(unreadErrorCounts.value, key)
  }

  /**
   * A start that fails sends no "stopped": the key goes back to stopped here, or it would stay
   * "starting" with nothing to stop.
   */
  async function startDevServer(key: string, command: string, cwd: string): Promise<void> {
    dismissExit(key)
    recentOutput.delete(key)
    stoppedByUser.delete(key)
    serverStatus.value = { ...serverStatus.value, [key]: 'starting' }
    try {
      await api.startDevServer(key, command, cwd)
    } catch (error) {
      previewKeys.delete(key)
      if (serverStatus.value[key] === 'starting') serverStatus.value = without(serverStatus.value, key)
      throw error
    }
  }

  /** The status changes when the back end's "stopped" arrives. */
  async function stopDevServer(key: string): Promise<void> {
    stoppedByUser.add(key)
    await api.stopDevServer(key)
  }

  async function toggleServer(key: string, command: string, cwd: string, preview = false): Promise<void> {
    if (getStatus(key) === 'stopped') {
      if (preview) previewKeys.add(key)
      await startDevServer(key, command, cwd)
    } else {
      await stopDevServer(key)
    }
  }

  return {
    serverStatus,
    serverPorts,
    serverUrls,
    detectedCommands,
    staleness,
    serverErrors,
    unreadErrorCounts,
    serverExits,
    hasAnyRunning,
    init,
    detectForWorktree,
    forgetDetectedCommand,
    fetchStaleness,
    noteStaleness,
    getStatus,
    getPort,
    getUrl,
    getDetectedCommand,
    getStaleness,
    getErrors,
    getUnreadCount,
    markErrorsRead,
    clearErrors,
    getExit,
    dismissExit,
    startDevServer,
    stopDevServer,
    toggleServer,
  }
})
