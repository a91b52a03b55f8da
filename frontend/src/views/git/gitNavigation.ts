// Opening a workstream in one of the project view's modes, from anywhere in the app, and bringing
// the project folder along after a merge.
import { nextTick } from 'vue'
import type { Router } from 'vue-router'
import { showError } from '../../composables/useToasts'
import { messageOf } from '../../lib/errors'
import { api } from '../../shell/api'
import { useWorkstreamActivityStore } from '../../stores/workstreams/workstreamActivity'
import type { ViewMode } from '../../stores/workstreams/workstreamPanels'
import { useWorkstreamPanelsStore } from '../../stores/workstreams/workstreamPanels'
import type { Workstream } from '../../stores/workstreams/workstreamRecords'

export async function openWorkstreamIn(
  router: Router,
  w: Workstream,
  mode: ViewMode,
  extra: { editorFile?: string; diffFile?: string | null; preflight?: boolean } = {},
) {
  const panels = useWorkstreamPanelsStore()
  if (router.currentRoute.value.path !== `/projects/${w.projectId}`) await router.push(`/projects/${w.projectId}`)
  panels.activePanel = { type: 'workstream', id: w.id }
  // Showing a panel resets its mode and selections; ours go on top of that.
  await nextTick()
  panels.viewMode = mode
  if (extra.editorFile) panels.selectedEditorFile = extra.editorFile
  if (extra.diffFile !== undefined) panels.selectedDiffFile = extra.diffFile
  if (extra.preflight) panels.openPreflight = w.id
}

/**
 * A merge moves main by reference only. A project folder that has main checked out is moved up
 * to it right away (the sync keeps the user's own edits and refuses when it cannot prove that), so
 * it does not show the merge reversed as staged changes. Answers, for the merge's result, why the
 * folder stayed behind and what to do about it; null when it followed.
 */
export async function followMerge(projectPath: string): Promise<string | null> {
  try {
    await api.gitSyncWorkingDir(projectPath)
    return null
  } catch (error) {
    console.warn('[merge] project folder left as it was:', error)
    return folderBehindNotice(projectPath, messageOf(error))
  }
}

/**
 * Says where the merge's result shows that the folder stayed behind: the merged workstream's view
 * closes with the merge, so as a toast, and in the workstream's activity, which stays.
 */
export function reportFolderBehind(workstreamId: string, notice: string | null) {
  if (!notice) return
  showError('Merged, but the project folder stayed behind', notice)
  useWorkstreamActivityStore().pushActivity(workstreamId, 'Project folder not brought up to the merge', notice, true)
}

/** What the merge's result says when the project folder could not follow it. */
export function folderBehindNotice(projectPath: string, reason: string): string {
  const why = reason.replace(/^Failed to sync working directory: /, '')
  return `The project folder ${projectPath} was not brought up to the merge: ${why}`
}
