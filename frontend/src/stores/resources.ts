// A project's housekeeping: what runs, which workstreams are paused, and what the resource scan found
// left behind (orphan worktrees and branches, stale temporary files), with their removal. The cached
// scan is edited as things are removed; removing a worktree can save its work onto its branch, so
// the project is scanned again after that, and a "merged" branch is deleted only if the back end
// still finds it merged at that moment.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../shell/api'
import type { OrphanBranch, OrphanWorktree, ResourceScan, StaleFile } from '../shell/answers'
import { messageOf } from '../lib/errors'
import { useProcessesStore, type ServerStatus } from './processes'
import { useProjectsStore } from './projects'
import { branchGoesWithWorktree, branchIsMerged, branchOfWorktree, worktreeIsSafe } from './resourceRules'
import { useWorkstreamPanelsStore } from './workstreams/workstreamPanels'
import { useWorkstreamRecordsStore } from './workstreams/workstreamRecords'
import { useWorkstreamSessionsStore } from './workstreams/workstreamSessions'
import { debugLog } from '../shell/debugLog'

export type ProcessType = 'agent' | 'pty' | 'shell' | 'dev-server'

export interface ActiveProcess {
  type: ProcessType
  workstreamName: string
  workstreamId: string
  status: ServerStatus | 'running'
  port?: number
  url?: string
}

const ignore = async (work: Promise<unknown>) => {
  try {
    await work
  } catch {
    // Bulk clean-ups go on past a single failure.
  }
}

export const useResourcesStore = defineStore('resources', () => {
  const projects = useProjectsStore()
  const records = useWorkstreamRecordsStore()
  const panels = useWorkstreamPanelsStore()
  const sessions = useWorkstreamSessionsStore()
  const processes = useProcessesStore()

  const scanResults = ref<Record<string, ResourceScan>>({})
  const lastScanAt = ref<Record<string, number>>({})
  // Per project, the orphan branches with commits ahead whose changes main already holds.
  const mergedContent = ref<Record<string, ReadonlySet<string>>>({})
  const scanning = ref(false)
  // Per project, why the last deletion of a branch failed (git's words), by branch name.
  const branchFailures = ref<Record<string, Record<string, string>>>({})

  const currentScan = computed(() => scanResults.value[projects.activeProjectId ?? ''] ?? null)
  const badgeCount = computed(() => {
    const scan = currentScan.value
    if (!scan) return 0
    return (
      scan.orphanWorktrees.length + scan.orphanBranches.length + scan.staleFiles.length + scan.prunableWorktrees.length
    )
  })
  const mergedOf = (projectId: string): ReadonlySet<string> => mergedContent.value[projectId] ?? new Set()
  const currentMerged = computed(() => mergedOf(projects.activeProjectId ?? ''))
  const currentBranchFailures = computed(() => branchFailures.value[projects.activeProjectId ?? ''] ?? {})

  function noteBranchFailure(projectId: string, branch: string, reason: string | null) {
    const mine = { ...(branchFailures.value[projectId] ?? {}) }
    if (reason === null) delete mine[branch]
    else mine[branch] = reason
    branchFailures.value = { ...branchFailures.value, [projectId]: mine }
  }

  const liveShellPaths = (projectId: string) =>
    Object.values(panels.projectShells)
      .filter((s) => s.projectId === projectId && s.worktreePath)
      .map((s) => s.worktreePath!)

  const nameOf = (id: string): string => {
    const w = records.workstreams.find((x) => x.id === id)
    if (w) return w.description || w.name
    return projects.projects.find((p) => p.id === id)?.name ?? id
  }

  const activeProcesses = computed<ActiveProcess[]>(() => {
    const rows: ActiveProcess[] = []
    const find = (id: string) => records.workstreams.find((w) => w.id === id)
    // A headless agent's session id stays known after its run ends (follow-ups and late events go
    // to it): only a workstream still at work has a live agent.
    for (const id of Object.keys(sessions.sessionByWorkstream)) {
      const w = find(id)
      if (w && w.status === 'active')
        rows.push({ type: 'agent', workstreamName: w.description || w.name, workstreamId: id, status: 'running' })
    }
    for (const id of Object.keys(sessions.ptySessionByWorkstream)) {
      if (id in sessions.sessionByWorkstream) continue
      const w = find(id)
      if (w && w.status !== 'archived')
        rows.push({ type: 'pty', workstreamName: w.description || w.name, workstreamId: id, status: 'running' })
    }
    for (const shell of Object.values(panels.projectShells)) {
      rows.push({ type: 'shell', workstreamName: shell.label, workstreamId: shell.id, status: 'running' })
    }
    for (const [key, status] of Object.entries(processes.serverStatus)) {
      if (status === 'stopped') continue
      rows.push({
        type: 'dev-server',
        workstreamName: nameOf(key),
        workstreamId: key,
        status,
        port: processes.getPort(key),
        url: processes.getUrl(key),
      })
    }
    return rows
  })

  const inactiveWorkstreams = computed(() =>
    (records.byProject[projects.activeProjectId ?? ''] ?? []).filter((w) => w.status === 'paused' && !!w.worktreePath),
  )

  const projectOf = (id: string) => projects.projects.find((p) => p.id === id)

  function editScan(projectId: string, edit: (scan: ResourceScan) => ResourceScan) {
    const scan = scanResults.value[projectId]
    if (scan) scanResults.value = { ...scanResults.value, [projectId]: edit(scan) }
  }

  /** Branches ahead of main whose every change is on main already (squash-merged work). */
  async function checkMergedContent(projectId: string, projectPath: string, branches: OrphanBranch[]) {
    const merged = new Set<string>()
    await Promise.all(
      branches
        .filter((b) => b.aheadCount !== null && b.aheadCount > 0)
        .map(async (b) => {
          try {
            if ((await api.gitBranchContentMerged(projectPath, b.name)) === true) merged.add(b.name)
          } catch {
            // Unanswered: the branch counts as not merged.
          }
        }),
    )
    mergedContent.value = { ...mergedContent.value, [projectId]: merged }
  }

  async function scanProject(projectId: string): Promise<void> {
    const project = projectOf(projectId)
    if (!project) return
    scanning.value = true
    try {
      const mine = records.byProject[projectId] ?? []
      // A shell's worktree has no row; it is in use all the same.
      const shells = liveShellPaths(projectId)
      const knownPaths = [...mine.map((w) => w.worktreePath ?? ''), ...shells].filter((p) => p !== '')
      const knownBranches = [...mine.map((w) => w.branchName ?? ''), ...shells.map(branchOfWorktree)].filter(
        (b) => b !== '',
      )
      const scan = await api.scanProjectResources(project.path, knownPaths, knownBranches)
      if (!scan) return
      scanResults.value = {
        ...scanResults.value,
        [projectId]: { ...scan, prunableWorktrees: scan.prunableWorktrees ?? [] },
      }
      // A reason stays only while its branch is still listed.
      const failures = branchFailures.value[projectId] ?? {}
      const listed = new Set(scan.orphanBranches.map((b) => b.name))
      branchFailures.value = {
        ...branchFailures.value,
        [projectId]: Object.fromEntries(Object.entries(failures).filter(([name]) => listed.has(name))),
      }
      lastScanAt.value = { ...lastScanAt.value, [projectId]: Date.now() }
      if (scan.autoCleanedCount > 0) debugLog(`[resource-scan] auto-cleaned ${scan.autoCleanedCount} stale files`)
      await checkMergedContent(projectId, project.path, scan.orphanBranches)
    } catch (error) {
      console.error('[resource-scan] failed:', error)
    } finally {
      scanning.value = false
    }
  }

  /**
   * Removes the folder (the back end saves uncommitted work onto the branch first). The branch goes
   * too only when the scan showed it merged and the back end still finds it merged now; otherwise it
   * stays, listed, with its commits. `rescan` false: the caller scans once after a batch.
   */
  async function removeOrphanWorktree(projectId: string, orphan: OrphanWorktree, rescan = true): Promise<void> {
    const project = projectOf(projectId)
    if (!project) return
    try {
      await api.removeWorktree(project.path, orphan.dirName)
      const branch = `velquist/${orphan.dirName}`
      const scan = scanResults.value[projectId]
      // The removal itself may already have deleted a merged branch, so a failed delete here
      // usually means it is gone (or that it now holds the saved work, and stays).
      const branchGone = !!scan && branchGoesWithWorktree(orphan, scan.orphanBranches, mergedOf(projectId))
      if (branchGone) await ignore(api.gitDeleteBranch(project.path, branch, true))
      editScan(projectId, (s) => ({ ...s, orphanWorktrees: s.orphanWorktrees.filter((w) => w.path !== orphan.path) }))
    } finally {
      // What the removal saved is on the branch now: the rows must say so before anything acts on them.
      if (rescan) await scanProject(projectId)
    }
  }

  /**
   * A row shown as merged is deleted only if it is merged at this moment (the back end checks);
   * another row was confirmed by the user, and goes with its commits. A failure stays on the row.
   */
  async function removeOrphanBranch(projectId: string, branch: OrphanBranch): Promise<void> {
    const project = projectOf(projectId)
    if (!project) return
    try {
      await api.gitDeleteBranch(project.path, branch.name, branchIsMerged(branch, mergedOf(projectId)))
    } catch (error) {
      noteBranchFailure(projectId, branch.name, messageOf(error))
      throw error
    }
    noteBranchFailure(projectId, branch.name, null)
    editScan(projectId, (s) => ({ ...s, orphanBranches: s.orphanBranches.filter((b) => b.name !== branch.name) }))
  }

  /** Forgets the worktrees whose folders were deleted by hand, so their branches can go. */
  async function pruneMissingWorktrees(projectId: string): Promise<void> {
    const project = projectOf(projectId)
    if (!project) return
    try {
      await api.gitPruneWorktrees(project.path)
    } finally {
      await scanProject(projectId)
    }
  }

  async function removeStaleFile(projectId: string, file: StaleFile): Promise<void> {
    await api.cleanStaleFile(file.path)
    editScan(projectId, (s) => ({ ...s, staleFiles: s.staleFiles.filter((f) => f.path !== file.path) }))
  }

  async function cleanSafeWorktrees(projectId: string): Promise<void> {
    const scan = scanResults.value[projectId]
    if (!scan) return
    const shells = liveShellPaths(projectId)
    for (const w of scan.orphanWorktrees.filter((x) => worktreeIsSafe(x, shells))) {
      await ignore(removeOrphanWorktree(projectId, w, false))
    }
    await scanProject(projectId)
  }

  async function deleteMergedBranches(projectId: string): Promise<void> {
    const scan = scanResults.value[projectId]
    if (!scan) return
    const merged = mergedOf(projectId)
    for (const b of scan.orphanBranches.filter((x) => branchIsMerged(x, merged))) {
      await ignore(removeOrphanBranch(projectId, b))
    }
  }

  async function cleanStaleFiles(projectId: string): Promise<void> {
    for (const f of [...(scanResults.value[projectId]?.staleFiles ?? [])]) await ignore(removeStaleFile(projectId, f))
  }

  async function cleanAllSafe(projectId: string): Promise<void> {
    if (!scanResults.value[projectId]) return
    await cleanSafeWorktrees(projectId)
    await deleteMergedBranches(projectId)
    await cleanStaleFiles(projectId)
  }

  return {
    scanResults,
    lastScanAt,
    mergedContent,
    scanning,
    currentScan,
    currentMerged,
    branchFailures,
    currentBranchFailures,
    badgeCount,
    activeProcesses,
    inactiveWorkstreams,
    liveShellPaths,
    scanProject,
    removeOrphanWorktree,
    removeOrphanBranch,
    pruneMissingWorktrees,
    removeStaleFile,
    cleanSafeWorktrees,
    deleteMergedBranches,
    cleanStaleFiles,
    cleanAllSafe,
  }
})
