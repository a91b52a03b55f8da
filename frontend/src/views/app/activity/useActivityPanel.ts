// The activity panel's state: the tab, its own minute clock, the listed workstreams, and the
// background work that keeps each listed workstream's dev-server command and branch distance fresh.
import { useIntervalFn } from '@vueuse/core'
import { computed, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { useLearningStore } from '../../../stores/learning'
import { useProcessesStore } from '../../../stores/processes'
import { useProjectsStore } from '../../../stores/projects'
import { useSettingsStore } from '../../../stores/settings'
import { useWorkstreamStore } from '../../../stores/workstreams'
import { digestCount, listWorkstreams, todayDigest } from './activityRules'

export type ActivityTabName = 'activity' | 'learning' | 'today' | 'git'

export function useActivityPanel() {
  const workstreams = useWorkstreamStore()
  const processes = useProcessesStore()
  const projects = useProjectsStore()
  const learning = useLearningStore()
  const settings = useSettingsStore()
  const router = useRouter()
  const route = useRoute()

  const tab = ref<ActivityTabName>('activity')
  const now = ref(Date.now())

  const listed = computed(() => listWorkstreams(workstreams.workstreams, (id) => workstreams.hasUnansweredQuestion(id)))
  const projectOf = (projectId: string) => projects.projects.find((p) => p.id === projectId)
  const digest = computed(() => todayDigest(workstreams.activityLog, now.value))
  const learningOffered = computed(() => settings.learningPersona !== 'expert')

  const badges = computed(() => ({
    activity: listed.value.filter((l) => l.state.priority <= 2).length,
    learning: learning.filteredSuggestions.length,
    today: digestCount(digest.value),
  }))

  function detectServers() {
    for (const { workstream } of listed.value) {
      if (workstream.worktreePath) void processes.detectForWorktree(workstream.id, workstream.worktreePath)
    }
  }

  function refreshStaleness() {
    now.value = Date.now()
    for (const { workstream } of listed.value) {
      const project = projectOf(workstream.projectId)
      if (workstream.branchName && project) void processes.fetchStaleness(workstream.id, project.path, workstream.branchName)
    }
  }

  watch(() => listed.value.map((l) => l.workstream.id).join(','), detectServers, { immediate: true })
  refreshStaleness()
  useIntervalFn(refreshStaleness, 60_000)

  async function openWorkstream(workstreamId: string, projectId: string) {
    if (route.path !== `/projects/${projectId}`) await router.push(`/projects/${projectId}`)
    workstreams.activePanel = { type: 'workstream', id: workstreamId }
  }

  async function resolveEntry(workstreamId: string, projectId: string) {
    await openWorkstream(workstreamId, projectId)
    workstreams.viewMode = 'changes'
    workstreams.openPreflight = workstreamId
  }

  return { tab, now, listed, digest, badges, learningOffered, projectOf, openWorkstream, resolveEntry, workstreams, processes }
}
