// The activity panel's state: the tab, its own minute clock, the listed workstreams, and the
// background work that keeps each listed workstream's dev-server command and branch distance fresh.
import { useIntervalFn } from '@vueuse/core'
import { computed, ref, watch, type ComputedRef } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { useLearningStore } from '../../../stores/learning'
import { useProcessesStore } from '../../../stores/processes'
import { useProjectsStore } from '../../../stores/projects'
import { useSettingsStore } from '../../../stores/settings'
import { useWorkstreamActivityStore } from '../../../stores/workstreams/workstreamActivity'
import { useWorkstreamChatStore } from '../../../stores/workstreams/workstreamChat'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorkstreamRecordsStore } from '../../../stores/workstreams/workstreamRecords'
import { digestCount, listWorkstreams, todayDigest } from './activityRules'

export type ActivityTabName = 'activity' | 'learning' | 'today' | 'git'

export function useActivityPanel() {
  const records = useWorkstreamRecordsStore()
  const panels = useWorkstreamPanelsStore()
  const chat = useWorkstreamChatStore()
  const activity = useWorkstreamActivityStore()
  const processes = useProcessesStore()
  const projects = useProjectsStore()
  const learning = useLearningStore()
  const settings = useSettingsStore()
  const router = useRouter()
  const route = useRoute()

  const tab = ref<ActivityTabName>('activity')
  const now = ref(Date.now())

  // Whether a workstream's chat waits on a question, one flag each: read straight from the chat, the
  // list (and every card and dot drawn from it) was rebuilt for each message of every streaming chat.
  const asking = new Map<string, ComputedRef<boolean>>()
  const waitsOnQuestion = (id: string) => {
    let flag = asking.get(id)
    if (!flag) asking.set(id, (flag = computed(() => chat.hasUnansweredQuestion(id))))
    return flag.value
  }
  const listed = computed(() => listWorkstreams(records.workstreams, waitsOnQuestion))
  // Asked for every card and recent entry each time the panel draws, which a streaming agent's tool
  // calls make it do several times a second.
  const projectsById = computed(() => {
    const map = new Map<string, (typeof projects.projects)[number]>()
    for (const p of projects.projects) if (!map.has(p.id)) map.set(p.id, p)
    return map
  })
  const projectOf = (projectId: string) => projectsById.value.get(projectId)
  const digest = computed(() => todayDigest(activity.activityLog, now.value))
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

  // Each listed workstream with a branch whose project is known, with what its distance depends on.
  const comparable = computed(() =>
    listed.value.flatMap(({ workstream }) => {
      const project = projectOf(workstream.projectId)
      return workstream.branchName && project
        ? [{ id: workstream.id, path: project.path, branch: workstream.branchName }]
        : []
    }),
  )

  function refreshStaleness() {
    now.value = Date.now()
    for (const c of comparable.value) void processes.fetchStaleness(c.id, c.path, c.branch)
  }

  watch(() => listed.value.map((l) => l.workstream.id).join(','), detectServers, { immediate: true })
  // Asked as soon as the workstreams and projects are loaded (not a minute later), again when one
  // is added or changes branch, after every merge (main moved), and once a minute.
  watch(
    [() => comparable.value.map((c) => `${c.id}\0${c.path}\0${c.branch}`).join('\n'), () => records.mergeVersion],
    refreshStaleness,
    { immediate: true },
  )
  useIntervalFn(refreshStaleness, 60_000)

  async function openWorkstream(workstreamId: string, projectId: string) {
    if (route.path !== `/projects/${projectId}`) await router.push(`/projects/${projectId}`)
    panels.activePanel = { type: 'workstream', id: workstreamId }
  }

  async function resolveEntry(workstreamId: string, projectId: string) {
    await openWorkstream(workstreamId, projectId)
    panels.viewMode = 'changes'
    panels.openPreflight = workstreamId
  }

  return { tab, now, listed, digest, badges, learningOffered, projectOf, openWorkstream, resolveEntry, processes }
}
