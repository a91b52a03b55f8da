// What every composer shows about the agent CLIs: the CLIs found on this machine, and whether
// the chosen identity's credentials are ready for the chosen CLI.
import { useDebounceFn } from '@vueuse/core'
import { onMounted, ref, watch, type WatchSource } from 'vue'
import { cliPlaceholders } from '../../lib/agentClis'
import { api } from '../../shell/api'
import type { CliInfo } from '../../shell/answers'
import type { SpawnReadiness } from '../../stores/identities'

// Shown until the CLIs are found, so the picker is never empty.
const INITIAL_CLIS: CliInfo[] = cliPlaceholders()

/** The CLI list, replaced by what the machine has once that is known. */
export function useDetectedClis() {
  const clis = ref<CliInfo[]>(INITIAL_CLIS)
  onMounted(() => {
    api
      .detectClis()
      .then((found) => {
        if (found?.length) clis.value = found
      })
      .catch(() => {})
  })
  return clis
}

/**
 * The readiness, cleared whenever a source changes and asked again 500 ms later. `ask` answers
 * the new readiness, or undefined to leave it as it is.
 */
export function useSpawnReadiness(
  ask: () => Promise<SpawnReadiness | null | undefined> | SpawnReadiness | null | undefined,
  sources: WatchSource | WatchSource[],
) {
  const readiness = ref<SpawnReadiness | null>(null)
  const askReadiness = useDebounceFn(async () => {
    const answer = await ask()
    if (answer !== undefined) readiness.value = answer
  }, 500)
  watch(
    sources,
    () => {
      readiness.value = null
      void askReadiness()
    },
    { immediate: true },
  )
  return readiness
}
