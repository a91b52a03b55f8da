// The update check, one state per page. A found update stays offered even when a later check
// finds none, so the pill does not vanish between two polls.
import { reactive, readonly } from 'vue'
import { inDesktopShell, invokeCommand } from '../shell/bridge'
import { messageOf } from '../lib/errors'

export const UPDATE_POLL_MS = 1_800_000

interface OfferedUpdate {
  version: string
  body?: string | null
}

const state = reactive({
  updateAvailable: false,
  newVersion: '',
  releaseNotes: '',
  downloading: false,
  error: null as string | null,
})
let pending: OfferedUpdate | null = null
let timer: ReturnType<typeof setInterval> | undefined

export async function checkForUpdate() {
  if (!inDesktopShell) return
  state.error = null
  try {
    const update = await invokeCommand<OfferedUpdate | null>('plugin:updater|check')
    if (!update) return
    pending = update
    state.updateAvailable = true
    state.newVersion = update.version
    state.releaseNotes = update.body ?? ''
  } catch (error) {
    console.warn('[updater] Check failed:', error)
    state.error = messageOf(error)
  }
}

export async function downloadAndInstall() {
  if (!pending || state.downloading) return
  state.downloading = true
  state.error = null
  try {
    await invokeCommand('plugin:updater|download_and_install')
    await invokeCommand('plugin:process|restart')
  } catch (error) {
    console.warn('[updater] Install failed:', error)
    state.error = messageOf(error)
    state.downloading = false
  }
}

export function startPolling() {
  stopPolling()
  void checkForUpdate()
  timer = setInterval(() => void checkForUpdate(), UPDATE_POLL_MS)
}

export function stopPolling() {
  if (timer !== undefined) clearInterval(timer)
  timer = undefined
}

export function useUpdateCheck() {
  return { state: readonly(state), checkForUpdate, downloadAndInstall, startPolling, stopPolling }
}
