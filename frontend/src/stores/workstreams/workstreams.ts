// The load that reconciles the workstream rows with what really runs (terminals that survived a
// reload, work orphaned by a crash, merged work to archive, terminals to resume), and the back
// end's workstream events. The state itself is kept by the stores beside this one, which views
// use directly: workstreamRecords, workstreamPanels, workstreamChat, workstreamSessions,
// workstreamSpawn, workstreamActivity; the operations are in workstreamStarting and
// workstreamLifecycle.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api, events } from '../../shell/api'
import * as rows from '../../shell/db/workstreams'
import type { Workstream, WorkstreamRowExtras } from '../../shell/db/workstreams'
import { debugLog } from '../../shell/debugLog'
import { nowMs } from '../../shell/ids'
import { inBackground } from '../../lib/backgroundQueue'
import { messageOf } from '../../lib/errors'
import { useSettingsStore } from '../settings'
import { useWorkstreamActivityStore } from './workstreamActivity'
import { useLearningStore } from '../learning'
import { useWorkstreamLifecycleStore } from './workstreamLifecycle'
import { useWorkstreamRecordsStore } from './workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreamSessions'
import { useWorkstreamStartingStore } from './workstreamStarting'

export const MERGED_AGE_MS = 300_000
export const CRASH_NOTE = 'Paused: Velquist stopped while it ran (stale heartbeat)'

const resumable = (w: Workstream) => w.mode === 'terminal' && !!w.cliSessionId && !!w.worktreePath

export const useWorkstreamStore = defineStore('workstreams', () => {
  const settings = useSettingsStore()
  const records = useWorkstreamRecordsStore()
  const sessions = useWorkstreamSessionsStore()
  const learning = useLearningStore()
  const activity = useWorkstreamActivityStore()
  const starting = useWorkstreamStartingStore()
  const lifecycle = useWorkstreamLifecycleStore()
  lifecycle.handReload(() => load())

  const loading = ref(false)
  const lastCheckpointAt = ref<Record<string, number>>({})

  /** Links to terminals that still run survive a reload of the page. */
  async function restoreTerminalLinks(extras: Map<string, WorkstreamRowExtras>) {
    try {
      const live = new Set((await api.ptyListSessions()) ?? [])
      const links: Record<string, string> = {}
      for (const [id, extra] of extras) {
        if (extra.ptySessionId && live.has(extra.ptySessionId)) links[id] = extra.ptySessionId
      }
      sessions.restore(links)
    } catch (error) {
      console.error('[load] failed to restore PTY sessions:', error)
    }
  }

  /** Active rows without a live terminal are paused; terminals that can be resumed are listed. */
  async function reconcile(extras: Map<string, WorkstreamRowExtras>): Promise<Workstream[]> {
    const resume: Workstream[] = []
    for (const w of records.workstreams) {
      if (w.status === 'paused' && resumable(w)) resume.push(w)
      else if (w.status === 'active' && !sessions.ptyOf(w.id)) {
        const crashed = extras.get(w.id)?.lastHeartbeatAt != null
        const how = crashed ? '(crash detected — stale heartbeat)' : '(clean shutdown)'
        debugLog(`[load] reconciling orphaned active workstream: ${w.id} (${w.name}) ${how}`)
        w.status = 'paused'
        await rows.pauseOrphaned(w.id, nowMs())
        // The log line is for us; the activity entry tells the user why the work stopped.
        if (crashed) activity.pushActivity(w.id, CRASH_NOTE)
        if (resumable(w)) resume.push(w)
      }
    }
    return resume
  }

  // Workstreams found unmerged: when, at which row change and which merge of this run. Every visit
  // to a project loads, and a hundred workstreams are not asked again each time while nothing moved.
  const unmerged = new Map<string, { at: number; updatedAt: number; mergeVersion: number }>()
  const askedLately = (w: Workstream, updatedAt: number, now: number) => {
    const last = unmerged.get(w.id)
    return (
      !!last &&
      last.updatedAt === updatedAt &&
      last.mergeVersion === records.mergeVersion &&
      now - last.at < MERGED_AGE_MS
    )
  }

  /** Complete work whose branch content is on the default branch, untouched for 300 s, is archived. */
  async function archiveMerged(extras: Map<string, WorkstreamRowExtras>) {
    const now = nowMs()
    const cutoff = now - MERGED_AGE_MS
    const updatedAt = (w: Workstream) => extras.get(w.id)?.updatedAt ?? 0
    const due = records.workstreams.filter(
      (w) =>
        w.status === 'complete' &&
        !!w.branchName &&
        !!w.worktreePath &&
        updatedAt(w) <= cutoff &&
        !askedLately(w, updatedAt(w), now),
    )
    // The page's background queue runs them a few at a time once the view has drawn.
    const check = async (w: Workstream) => {
      try {
        const mergeVersion = records.mergeVersion
        if ((await inBackground(() => api.gitBranchContentMerged(w.worktreePath!, w.branchName!))) === true) {
          debugLog(`[load] auto-archiving merged workstream: ${w.id} (${w.name})`)
          unmerged.delete(w.id)
          await lifecycle.archiveWorkstream(w.id)
        } else unmerged.set(w.id, { at: now, updatedAt: updatedAt(w), mergeVersion })
      } catch {
        // An unanswerable merge check leaves the workstream as it is.
      }
    }
    await Promise.all(due.map(check))
  }

  async function resumeTerminals(resume: Workstream[]) {
    if (!settings.autoResumeTerminals || resume.length === 0) return
    debugLog(`[load] auto-resuming ${resume.length} terminal workstream(s)`)
    for (const w of resume) {
      try {
        await starting.resumeTerminalWorkstream(w.id)
        activity.pushActivity(w.id, 'Session resumed automatically')
        debugLog(`[load] resumed workstream: ${w.id} (${w.name})`)
      } catch (error) {
        console.error(`[load] failed to resume workstream ${w.id}:`, error)
        activity.pushActivity(w.id, `Failed to resume session: ${messageOf(error)}`)
      }
    }
  }

  /** Every open worktree is saved by the checkpoint loop, after a restart as after its creation. */
  async function registerCheckpoints() {
    const open = records.workstreams.filter(
      (w) => w.worktreePath && w.isolationMode === 'worktree' && !records.isArchived(w.id),
    )
    await Promise.all(open.map((w) => api.checkpointRegisterWorktree(w.id, w.worktreePath!).catch(() => {})))
  }

  async function loadOnce(rowsRead: () => void): Promise<void> {
    loading.value = true
    try {
      records.beginRead()
      let listed: Awaited<ReturnType<typeof rows.listWorkstreams>>
      try {
        listed = await rows.listWorkstreams()
      } catch (error) {
        records.abandonRead()
        throw error
      }
      records.replaceAll(listed.map((l) => l.record))
      const extras = new Map(listed.map((l) => [l.record.id, l.extras]))
      await restoreTerminalLinks(extras)
      rowsRead()
      const resume = await reconcile(extras)
      await archiveMerged(extras)
      await resumeTerminals(resume)
    } finally {
      loading.value = false
    }
    await registerCheckpoints()
    api.checkpointStart().catch((error: unknown) => console.error('[checkpoint] failed to start:', error))
  }

  // Loads asked for while one runs share one more run after it, so none reconciles twice at once.
  let current: Promise<void> | undefined
  let currentListed: Promise<void> | undefined
  let next: Promise<void> | undefined
  function load(): Promise<void> {
    if (!current) {
      let read!: () => void
      currentListed = new Promise<void>((resolve) => (read = resolve))
      current = loadOnce(read).finally(() => {
        read()
        current = undefined
      })
      return current
    }
    const again = () => {
      next = undefined
      return load()
    }
    next ??= current.then(again, again)
    return next
  }

  /**
   * Starts a load as `load` does, but resolves once the rows are in the records store and the
   * terminals that still run are linked, so a view can show them while the rest (the merged-work
   * check, resuming terminals) goes on. A load already running serves.
   */
  function loadListed(): Promise<void> {
    const running = current !== undefined
    const all = load()
    if (running) return currentListed!
    return currentListed ?? all
  }

  // Events are followed from the moment the store exists.
  void events.onPtyExit(async ({ sessionId }) => {
    const id = sessions.workstreamOfPty(sessionId)
    const w = id ? records.find(id) : undefined
    if (!id || w?.mode !== 'terminal' || records.isArchived(id)) return
    sessions.forgetPty(id)
    records.setStatusInMemory(id, 'paused')
    activity.pushActivity(id, 'Terminal session ended')
    learning.flushBatch(id, w.identityId ?? null)
    learning.stopTranscriptPolling(id)
    await rows.pauseEndedTerminal(id, nowMs())
  })
  void events.onSessionIdCaptured(async ({ workstreamId, cliSessionId }) => {
    const w = records.find(workstreamId)
    if (!w) return
    await rows.setCliSessionId(workstreamId, cliSessionId, nowMs())
    records.patch(workstreamId, { cliSessionId })
    if (w.mode === 'terminal' && w.identityId && w.worktreePath)
      learning.startTranscriptPolling(w.id, w.identityId, w.agentCli, w.worktreePath, cliSessionId)
    // A terminal workstream keeps the name its folder and branch were made with: renaming it later
    // from a text that says nothing about the work gave tabs a random name no folder carried.
  })
  void events.onCheckpoint(({ workstream_id, timestamp }) => {
    lastCheckpointAt.value = { ...lastCheckpointAt.value, [workstream_id]: timestamp }
  })

  return { loading, lastCheckpointAt, load, loadListed }
})
