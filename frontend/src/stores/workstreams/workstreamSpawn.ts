// The progress of a workstream start: one start is tracked at a time, and the first one to finish
// clears it. A start blocked by an expired AWS session waits here for its retry.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export type SpawnPhase = '' | 'naming' | 'worktree' | 'resolving' | 'validating' | 'spawning'

export interface PendingSpawnArgs {
  prompt: string
  agentCli: string
  contextFiles: string[]
  model?: string | null
}

export interface BlockedSpawn {
  workstreamId: string
  credentialId: string
  profileName: string
  remediationCmd: string
  message: string
  pendingSpawnArgs: PendingSpawnArgs
}

export const useWorkstreamSpawnStore = defineStore('workstreamSpawn', () => {
  const spawning = ref(false)
  const spawnPhase = ref<SpawnPhase>('')
  const spawningWorkstreamId = ref<string | null>(null)
  const spawnBlockedCredential = ref<BlockedSpawn | null>(null)

  function begin() {
    spawning.value = true
    spawningWorkstreamId.value = null
  }

  function phase(next: SpawnPhase) {
    spawnPhase.value = next
  }

  function startedFor(id: string) {
    spawningWorkstreamId.value = id
  }

  function end() {
    spawning.value = false
    spawnPhase.value = ''
    spawningWorkstreamId.value = null
  }

  function takeBlocked(): BlockedSpawn | null {
    const blocked = spawnBlockedCredential.value
    spawnBlockedCredential.value = null
    return blocked
  }

  return {
    spawning,
    spawnPhase,
    spawningWorkstreamId,
    spawnBlockedCredential,
    begin,
    phase,
    startedFor,
    end,
    takeBlocked,
  }
})
