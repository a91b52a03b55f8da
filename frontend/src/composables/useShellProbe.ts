// What the start page shows: each piece goes through one path of the bridge (a command, the SQL
// facility, an event, a failing command, a dialog), so a broken path is visible at a glance.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { api, type HealthInfo } from '../shell/api'
import { inDesktopShell, invokeCommand, listenEvent, type Unlisten } from '../shell/bridge'
import { getDatabase } from '../shell/database'

/** The event the page listens to; the back end (or the app facility) emits it for a round trip. */
export const PROBE_EVENT = 'app-probe'
/** A name that is no command: its rejection shows how a failure reaches the page. */
export const MISSING_COMMAND = 'probe_missing_command'

const TABLES_QUERY =
  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' " +
  "AND name NOT LIKE '\\_%' ESCAPE '\\' ORDER BY name"

export const messageOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error)

export function useShellProbe() {
  const health = ref<HealthInfo | null>(null)
  const healthError = ref<string | null>(null)
  const tables = ref<string[] | null>(null)
  const tablesError = ref<string | null>(null)
  const lastEvent = ref<unknown>(undefined)
  const error = ref<string | null>(null)
  const picked = ref<string | null>(null)
  const picking = ref(false)
  let unlisten: Unlisten | undefined
  let unmounted = false

  async function loadHealth() {
    try {
      health.value = (await api.healthCheck()) ?? null
    } catch (e) {
      healthError.value = messageOf(e)
    }
  }

  async function loadTables() {
    try {
      const db = await getDatabase()
      const rows = await db.select<{ name: string }>(TABLES_QUERY)
      tables.value = rows.map((row) => row.name)
    } catch (e) {
      tablesError.value = messageOf(e)
    }
  }

  async function showFailure() {
    if (!inDesktopShell) return
    try {
      await invokeCommand(MISSING_COMMAND)
      error.value = '(the command unexpectedly succeeded)'
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function pickFolder() {
    picking.value = true
    try {
      const answer = await invokeCommand<string | string[] | null>('plugin:dialog|open', { directory: true })
      picked.value = answer == null ? '(cancelled)' : Array.isArray(answer) ? answer.join(', ') : answer
    } catch (e) {
      picked.value = `failed: ${messageOf(e)}`
    } finally {
      picking.value = false
    }
  }

  onMounted(async () => {
    const stop = await listenEvent(PROBE_EVENT, (payload) => {
      lastEvent.value = payload
    })
    // The page may be gone before the subscription is confirmed.
    if (unmounted) stop()
    else unlisten = stop
  })
  onMounted(() => Promise.all([loadHealth(), loadTables(), showFailure()]))
  onBeforeUnmount(() => {
    unmounted = true
    unlisten?.()
  })

  return { inDesktopShell, health, healthError, tables, tablesError, lastEvent, error, picked, picking, pickFolder }
}
