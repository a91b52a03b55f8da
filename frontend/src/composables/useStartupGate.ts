// The start-up gate: the frame opens only once the back end answers, the database is loaded (and
// migrated) and the settings are in, so no view reads an unmigrated database or flashes the wrong
// theme. Outside the desktop shell there is nothing to wait for and the gate opens at once.
// It also waits for the router's first navigation: until that ends the router does not follow
// the address, and ending it puts back the address it started from, so a link followed (or a hash
// set) while the app was still starting would be undone.
import { computed, inject, ref, toRef } from 'vue'
import { routerKey } from 'vue-router'
import { api } from '../shell/api'
import { inDesktopShell } from '../shell/bridge'
import { damagedDatabaseFile, getDatabase, setDamagedDatabaseAside } from '../shell/database'
import { useSettingsStore } from '../stores/settings'
import { messageOf } from '../lib/errors'

export function useStartupGate() {
  const settings = useSettingsStore()
  const router = inject(routerKey, null)
  const ready = ref(false)
  const error = ref<string | null>(null)
  let running = false

  async function open() {
    if (running || ready.value) return
    running = true
    error.value = null
    try {
      if (!inDesktopShell) {
        ready.value = true
        // Plain browser: the defaults stand; a settings load here touches nothing real.
        settings.load().catch((e: unknown) => console.warn('[startup] settings not loaded:', e))
        return
      }
      await Promise.all([api.healthCheck(), getDatabase(), settings.load(), router?.isReady()])
      ready.value = true
    } catch (e) {
      error.value = messageOf(e)
    } finally {
      running = false
    }
  }

  /** Moves a damaged file aside with `repair`, then opens the gate; a failed repair stays on the gate. */
  async function repairThenOpen(repair: () => Promise<unknown>) {
    if (running) return
    running = true
    error.value = null
    try {
      await repair()
    } catch (e) {
      error.value = messageOf(e)
      return
    } finally {
      running = false
    }
    await open()
  }

  /** Moves a damaged settings file aside, then opens the gate with the defaults. */
  const startFromDefaults = () => repairThenOpen(() => settings.startFromDefaults())
  /** Keeps the damaged database beside itself, renamed, then opens the gate on a new one. */
  const startWithNewDatabase = () => repairThenOpen(setDamagedDatabaseAside)

  const damagedDatabase = computed(() => damagedDatabaseFile(error.value))

  return {
    ready,
    error,
    damagedFile: toRef(settings, 'damagedFile'),
    damagedDatabase,
    open,
    startFromDefaults,
    startWithNewDatabase,
  }
}
