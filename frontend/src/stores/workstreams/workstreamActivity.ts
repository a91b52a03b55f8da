// The activity log: what happened to which workstream during this run, newest first.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { newId, nowMs } from '../../shell/ids'
import { useProjectsStore } from '../projects'
import { useWorkstreamRecordsStore } from './workstreamRecords'

export interface ActivityEntry {
  id: string
  workstreamId: string
  projectId: string
  projectName: string
  agentCli: string
  action: string
  details?: string
  resolvable?: boolean
  timestamp: number
}

export const ACTIVITY_LIMIT = 50

/** The log with a new entry in front, the oldest dropped past the limit. */
export function withActivity(log: readonly ActivityEntry[], entry: ActivityEntry): ActivityEntry[] {
  return [entry, ...log].slice(0, ACTIVITY_LIMIT)
}

export const useWorkstreamActivityStore = defineStore('workstreamActivity', () => {
  const records = useWorkstreamRecordsStore()
  const projects = useProjectsStore()
  const activityLog = ref<ActivityEntry[]>([])

  function pushActivity(workstreamId: string, action: string, details?: string, resolvable?: boolean) {
    const workstream = records.find(workstreamId)
    if (!workstream) return
    const project = projects.projects.find((p) => p.id === workstream.projectId)
    activityLog.value = withActivity(activityLog.value, {
      id: newId(),
      workstreamId,
      projectId: workstream.projectId,
      projectName: project?.name ?? 'Unknown',
      agentCli: workstream.agentCli,
      action,
      ...(details === undefined ? {} : { details }),
      ...(resolvable === undefined ? {} : { resolvable }),
      timestamp: nowMs(),
    })
  }

  return { activityLog, pushActivity }
})
