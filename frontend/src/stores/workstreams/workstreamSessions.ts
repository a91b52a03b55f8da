// Which sessions serve each workstream: its latest headless agent session and the terminal
// session on screen (for a headless agent, the same id).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../../shell/api'
import * as rows from '../../shell/db/workstreams'

const ignore = (work: Promise<unknown> | undefined) => work?.catch(() => {})

function without(map: Record<string, string>, id: string) {
  const { [id]: _, ...rest } = map
  return rest
}

export const useWorkstreamSessionsStore = defineStore('workstreamSessions', () => {
  const sessionByWorkstream = ref<Record<string, string>>({})
  const ptySessionByWorkstream = ref<Record<string, string>>({})

  const headlessOf = (id: string): string | undefined => sessionByWorkstream.value[id]
  const ptyOf = (id: string): string | undefined => ptySessionByWorkstream.value[id]
  const workstreamOfPty = (ptyId: string) =>
    Object.entries(ptySessionByWorkstream.value).find(([, pty]) => pty === ptyId)?.[0]
  const workstreamOfSession = (sessionId: string) =>
    Object.entries(sessionByWorkstream.value).find(([, session]) => session === sessionId)?.[0]

  function setHeadless(id: string, sessionId: string) {
    sessionByWorkstream.value = { ...sessionByWorkstream.value, [id]: sessionId }
  }

  function setPty(id: string, ptyId: string) {
    ptySessionByWorkstream.value = { ...ptySessionByWorkstream.value, [id]: ptyId }
  }

  /** Keeps the workstream's terminal session, in memory and on its row. */
  async function recordPty(id: string, ptyId: string) {
    setPty(id, ptyId)
    await rows.setPtySession(id, ptyId)
  }

  function forgetHeadless(id: string) {
    sessionByWorkstream.value = without(sessionByWorkstream.value, id)
  }

  function forgetPty(id: string) {
    ptySessionByWorkstream.value = without(ptySessionByWorkstream.value, id)
  }

  /** Restores the links to terminals that are still alive (after the page reloaded). */
  function restore(links: Record<string, string>) {
    ptySessionByWorkstream.value = { ...ptySessionByWorkstream.value, ...links }
  }

  // Runs the user stopped: their exit is the stop, not a failure of the agent.
  const stopped = new Map<string, string>() // session -> its workstream
  const wasStopped = (sessionId: string) => stopped.has(sessionId)
  const stoppedWorkstreamOf = (sessionId: string) => stopped.get(sessionId)

  /** Ends the headless agent (and its hooks); the workstream keeps no headless session. */
  async function stopHeadless(id: string) {
    const session = headlessOf(id)
    if (!session) return
    stopped.set(session, id)
    await ignore(api.killAgent(session))
    forgetHeadless(id)
    await ignore(api.cleanupHooks(session))
  }

  /**
   * Ends the workstream's agent and terminal; each step's failure is ignored. `clearRow` also
   * forgets the terminal on the workstream's row.
   */
  async function stopAll(id: string, clearRow = true) {
    const session = headlessOf(id)
    await stopHeadless(id)
    const pty = ptyOf(id)
    if (pty && pty !== session) await ignore(api.ptyKill(pty))
    if (pty) {
      forgetPty(id)
      if (clearRow) await ignore(rows.clearPtySession(id))
    }
  }

  function forgetAll(id: string) {
    forgetHeadless(id)
    forgetPty(id)
  }

  return {
    sessionByWorkstream,
    ptySessionByWorkstream,
    headlessOf,
    wasStopped,
    stoppedWorkstreamOf,
    ptyOf,
    workstreamOfPty,
    workstreamOfSession,
    setHeadless,
    setPty,
    recordPty,
    forgetHeadless,
    forgetPty,
    restore,
    stopHeadless,
    stopAll,
    forgetAll,
  }
})
