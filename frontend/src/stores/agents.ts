// The one receiver of "session-event": keeps each session's coarse status and hands each event to
// the owner of its session (the workstream, else the scratch session, whose latest spawn used that
// id). Owners are found when an event is handled, so a spawn's early events are routed as soon as
// its id is remembered. A workstream's actions also go to learning mode. Events are handled in
// batches, once per frame: twenty agents streaming would otherwise cost the page a render per event.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { events } from '../shell/api'
import type { SessionEvent } from '../shell/answers'
import type { Unlisten } from '../shell/bridge'
import { debugEnabled } from '../shell/debugLog'
import { useEditorChatStore } from './editorChat'
import { routeToEditorChat } from './editorChatRoute'
import { useLearningStore } from './learning'
import { useScratchStore } from './scratch'
import {
  routeToScratch,
  routeToWorkstream,
  statusFromEvent,
  type AgentStatus,
  type ScratchSink,
  type WorkstreamOwner,
  type WorkstreamSink,
} from './sessionEventRouting'
import { useWorkstreamActivityStore } from './workstreams/workstreamActivity'
import { useWorkstreamChatStore } from './workstreams/workstreamChat'
import { useWorkstreamRecordsStore, type Workstream } from './workstreams/workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreams/workstreamSessions'

export type { SessionEvent }

function scratchSink(): ScratchSink {
  const store = useScratchStore()
  return {
    ownerOf: (sessionId) => store.findByAgentSessionId(sessionId),
    appendThinking: (id, text) => store.appendThinking(id, text),
    clearThinking: (id) => store.clearThinking(id),
    appendText: (id, text) => store.appendText(id, text),
    addMessage: (id, message) => store.addMessage(id, message),
    updateStatus: (id, status) => {
      store.updateStatus(id, status).catch((error: unknown) => console.error('[agent-event] status not saved:', error))
    },
  }
}

function ownerRecord(w: Workstream | undefined): WorkstreamOwner | undefined {
  if (!w) return undefined
  return {
    id: w.id,
    ...(w.worktreePath ? { worktreePath: w.worktreePath } : {}),
    ...(w.identityId ? { identityId: w.identityId } : {}),
  }
}

/** The workstream stores as the router sees them. */
function workstreamSink(): WorkstreamSink {
  const records = useWorkstreamRecordsStore()
  const chat = useWorkstreamChatStore()
  const sessions = useWorkstreamSessionsStore()
  const activity = useWorkstreamActivityStore()
  const learning = useLearningStore()
  // Each headless session's workstream, the first in list order: every event asks it, twice, and
  // it changes only when a run starts or ends or the list changes.
  const owners = computed(() => {
    const map = new Map<string, Workstream>()
    for (const w of records.workstreams) {
      const session = sessions.headlessOf(w.id)
      if (session !== undefined && !map.has(session)) map.set(session, w)
    }
    return map
  })
  return {
    ownerOf: (sessionId) => ownerRecord(owners.value.get(sessionId)),
    ownerOfStopped: (sessionId) => {
      const id = sessions.stoppedWorkstreamOf(sessionId)
      return ownerRecord(id ? records.workstreams.find((candidate) => candidate.id === id) : undefined)
    },
    appendThinking: (id, text) => chat.appendThinking(id, text),
    clearThinking: (id) => chat.clearThinking(id),
    appendText: (id, text) => chat.appendText(id, text),
    addMessage: (id, message) => chat.addMessage(id, message),
    pushActivity: (id, action) => activity.pushActivity(id, action),
    setStatus: (id, status) => {
      records
        .updateStatus(id, status)
        .catch((error: unknown) => console.error('[agent-event] status not saved:', error))
    },
    wasStopped: (sessionId) => sessions.wasStopped(sessionId),
    queueAction: (id, identityId, action) => learning.queueAction(id, identityId, action),
    flushActions: (id, identityId) => learning.flushBatch(id, identityId ?? null),
  }
}

/**
 * Runs `flush` once per frame for what `add` collected, and not again within `gapMs` of the last
 * run; a hidden page (no frames) is served by a timer. The timer is set only while the page is
 * hidden: set and cleared for every frame's batch, it cost a busy page a few milliseconds a second.
 */
export function frameBatch<T>(flush: (items: T[]) => void, fallbackMs = 100, gapMs = 0) {
  let items: T[] = []
  let frame = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let gapTimer: ReturnType<typeof setTimeout> | undefined
  let lastRun = -Infinity
  // Kept from the page's visibility events: reading the state for every batch costs a call into the page.
  let hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden'
  const run = () => {
    if (frame) cancelAnimationFrame(frame)
    clearTimeout(timer)
    clearTimeout(gapTimer)
    frame = 0
    timer = undefined
    gapTimer = undefined
    lastRun = performance.now()
    const taken = items
    items = []
    flush(taken)
  }
  const fallback = () => {
    if (items.length && timer === undefined) timer = setTimeout(run, fallbackMs)
  }
  const toFrame = () => {
    gapTimer = undefined
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(run)
    if (frame === 0 || hidden) fallback()
  }
  // A page hidden while a batch waits for its frame gets no frame: the timer takes over.
  if (typeof document !== 'undefined')
    document.addEventListener('visibilitychange', () => {
      hidden = document.visibilityState === 'hidden'
      if (hidden) fallback()
    })
  return {
    add(item: T) {
      items.push(item)
      if (items.length > 1) return
      const wait = lastRun + gapMs - performance.now()
      if (wait > 0 && !hidden) gapTimer = setTimeout(toFrame, wait)
      else toFrame()
    },
    /** Handles what is waiting now. */
    flush() {
      if (items.length) run()
    },
  }
}

// Session events are handled at most every 50 ms: a streaming agent brings one or more a frame,
// and each batch's handling and the updates it sets off cost more than the events in it. A reply's
// text is drawn at most every 50 ms anyway (useFrameThrottle); an event after a pause still waits
// only for the next frame.
const EVENT_GAP_MS = 50

export const useAgentsStore = defineStore('agents', () => {
  const statusBySession = ref<Record<string, AgentStatus>>({})
  let listening: Promise<Unlisten> | undefined
  let sink: WorkstreamSink | undefined
  let scratch: ScratchSink | undefined
  const batch = frameBatch<SessionEvent>(
    (events) => {
      // The debug switch is read once a batch: read for each event, it was about a tenth of their handling.
      const debug = debugEnabled()
      for (const event of events) {
        try {
          apply(event, debug)
        } catch (error) {
          console.error('[agent-event] not handled:', error)
        }
      }
    },
    100,
    EVENT_GAP_MS,
  )

  function apply(event: SessionEvent, debug = debugEnabled()) {
    if (debug) console.debug('[agent-event]', event.eventType, event.sessionId, event.content.slice(0, 200))
    const workstreams = (sink ??= workstreamSink())
    const editorChat = useEditorChatStore()
    const owns = (sessionId: string) =>
      editorChat.findProjectBySessionId(sessionId) !== undefined || workstreams.ownerOf(sessionId) !== undefined
    // Only owned sessions (editor chats and workstreams here) enter the status table.
    const status = statusFromEvent(event)
    if (status && owns(event.sessionId)) {
      // Every run has a session of its own: an agent looping all day would leave one entry a run.
      // A new one comes in once per run, and then those of sessions no one owns any more go.
      if (!(event.sessionId in statusBySession.value)) {
        for (const sessionId of Object.keys(statusBySession.value)) {
          if (!owns(sessionId)) delete statusBySession.value[sessionId]
        }
      }
      statusBySession.value[event.sessionId] = status
    }
    // Editor chats are asked first, then workstreams, then scratch sessions.
    if (routeToEditorChat(event, editorChat)) return
    if (routeToWorkstream(event, workstreams)) return
    scratch ??= scratchSink()
    // Late events of a run that was stopped or replaced land here: nothing is wrong with that.
    if (!routeToScratch(event, scratch) && debug) console.debug('[agent-event] no owner for session', event.sessionId)
  }

  /** Follows "session-event" once for the life of the page. */
  function startListening(): Promise<Unlisten> {
    listening ??= events.onSessionEvent((event) => batch.add(event))
    return listening
  }

  async function stopListening() {
    const pending = listening
    listening = undefined
    if (pending) (await pending)()
  }

  function clearSession(sessionId: string) {
    delete statusBySession.value[sessionId]
  }

  /** Handles the events still waiting for their frame (before a step that reads their results). */
  const flushEvents = () => batch.flush()

  return { statusBySession, apply, flushEvents, startListening, stopListening, clearSession }
})
