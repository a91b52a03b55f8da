// The end of the headless run a workstream has just been given: its session has exited, a newer
// run has replaced it, or the workstream is gone. Files handed to the run are needed until then.
import { watch } from 'vue'
import { useAgentsStore } from '../../../stores/agents'
import { useWorkstreamRecordsStore } from '../../../stores/workstreams/workstreamRecords'
import { useWorkstreamSessionsStore } from '../../../stores/workstreams/workstreamSessions'

export function whenRunEnds(workstreamId: string): Promise<void> {
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const agents = useAgentsStore()
  const session = sessions.sessionByWorkstream[workstreamId]
  return new Promise((resolve) => {
    const stop = watch(
      () => {
        const status = session ? agents.statusBySession[session] : undefined
        return (
          !session ||
          status === 'complete' ||
          status === 'error' ||
          sessions.sessionByWorkstream[workstreamId] !== session ||
          !records.workstreams.some((w) => w.id === workstreamId && w.status !== 'archived')
        )
      },
      (ended) => {
        if (!ended) return
        queueMicrotask(() => stop())
        resolve()
      },
      { immediate: true },
    )
  })
}
