// What the front end knows of headless agent runs: each session's status from its status events
// ("running" after "started", then "complete" or "error" by exit code).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { events } from '../shell/api'
import type { SessionEvent } from '../shell/answers'
import type { Unlisten } from '../shell/bridge'

export type AgentStatus = 'running' | 'complete' | 'error'

export type { SessionEvent }

/** The status a session's status event moves it to, or null for any other line. */
export function statusFromEvent(event: Pick<SessionEvent, 'eventType' | 'content'>): AgentStatus | null {
  if (event.eventType !== 'status') return null
  if (event.content === 'started') return 'running'
  if (!event.content.startsWith('exited:')) return null
  return event.content.slice('exited:'.length).trim() === '0' ? 'complete' : 'error'
}

export const useAgentsStore = defineStore('agents', () => {
  const statusBySession = ref<Record<string, AgentStatus>>({})
  let listening: Promise<Unlisten> | undefined

  function apply(event: SessionEvent) {
    const status = statusFromEvent(event)
    if (status) statusBySession.value = { ...statusBySession.value, [event.sessionId]: status }
  }

  /** Follows "session-event" once for the life of the page. */
  function startListening(): Promise<Unlisten> {
    listening ??= events.onSessionEvent(apply)
    return listening
  }

  return { statusBySession, apply, startListening }
})
