// What the navigation rail does once shown: load the stores it lists from, then start the
// background work (dev-server detection, events, model refresh, update polling, the logo clock).
import { useIntervalFn } from '@vueuse/core'
import { computed, onBeforeUnmount, onMounted, ref } from 'vue'
import { startPolling, stopPolling } from '../../composables/useUpdateCheck'
import { useAgentsStore } from '../../stores/agents'
import { useIdentitiesStore } from '../../stores/identities'
import { useModelsStore } from '../../stores/models'
import { useProcessesStore } from '../../stores/processes'
import { useProjectGroupsStore } from '../../stores/projectGroups'
import { useProjectsStore } from '../../stores/projects'
import { useWorkstreamActivityStore } from '../../stores/workstreams/workstreamActivity'
import { useWorkstreamRecordsStore } from '../../stores/workstreams/workstreamRecords'
import { useWorkstreamSessionsStore } from '../../stores/workstreams/workstreamSessions'
import { logoActivityBase, logoActivityFrom } from './logoActivity'

export function useNavRail() {
  const projects = useProjectsStore()
  const groups = useProjectGroupsStore()
  const identities = useIdentitiesStore()
  const models = useModelsStore()
  const processes = useProcessesStore()
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const activityStore = useWorkstreamActivityStore()
  const agents = useAgentsStore()
  const now = ref(Date.now())
  const clock = useIntervalFn(() => (now.value = Date.now()), 1000, { immediate: false })
  let unmounted = false

  onMounted(async () => {
    try {
      await Promise.all([projects.load(), identities.load(), groups.load(), models.load()])
    } catch (error) {
      // Each store keeps what it had; the follow-up work waits for the rail's next showing.
      console.warn('[nav] loading the lists failed:', error)
      return
    }
    if (unmounted) return
    projects.detectMissing().catch((error: unknown) => console.warn('[nav] dev-server detection failed:', error))
    processes.init().catch((error: unknown) => console.warn('[nav] dev-server events not subscribed:', error))
    models
      .refreshIfStale(identities.activeIdentityId ?? undefined)
      .catch((error: unknown) => console.warn('[nav] model refresh failed:', error))
    startPolling()
    clock.resume()
  })

  onBeforeUnmount(() => {
    unmounted = true
    stopPolling()
    clock.pause()
  })

  // The workstreams' share is worked out again only when they or their sessions change, not for
  // each activity entry of a streaming agent.
  const base = computed(() =>
    logoActivityBase({
      groups: groups.groups,
      membership: groups.membershipMap,
      workstreams: records.workstreams,
      sessionStatus: (id) => {
        const session = sessions.headlessOf(id)
        return session ? agents.statusBySession[session] : undefined
      },
    }),
  )
  const activity = computed(() => logoActivityFrom(base.value, activityStore.activityLog, now.value))

  return { activity, identities }
}
