// The workstream records: the rows of `workstreams` as the page knows them, and the workstreams
// archived during this run, which stay archived whatever a late event or a load reads.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as rows from '../../shell/db/workstreams'
import type { Workstream, WorkstreamStatus } from '../../shell/db/workstreams'
import { nowMs } from '../../shell/ids'

export type { IsolationMode, Workstream, WorkstreamMode, WorkstreamStatus } from '../../shell/db/workstreams'

/** The slug of a worktree: the last component of its folder, whichever separator the path uses. */
export function slugOfWorktree(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '')
  return parts.at(-1) ?? path
}

/** "terminal-" and the UTC creation time as YYYY-MM-DD-HHMMSS. */
export function terminalWorkstreamName(createdAt: number): string {
  return `terminal-${new Date(createdAt).toISOString().slice(0, 19).replace('T', '-').replaceAll(':', '')}`
}

export const useWorkstreamRecordsStore = defineStore('workstreamRecords', () => {
  const workstreams = ref<Workstream[]>([])
  // Raised after every merge, for views that show merged work.
  const mergeVersion = ref(0)
  const archived = new Set<string>()

  const find = (id: string) => workstreams.value.find((w) => w.id === id)
  const byProject = computed(() => {
    const map: Record<string, Workstream[]> = {}
    for (const w of workstreams.value) (map[w.projectId] ??= []).push(w)
    return map
  })
  const isArchived = (id: string) => archived.has(id) || find(id)?.status === 'archived'

  /** Takes the rows read by a load; what was archived during the run stays archived. */
  function replaceAll(list: Workstream[]) {
    for (const record of list) if (archived.has(record.id)) record.status = 'archived'
    workstreams.value = list
  }

  /** A row just inserted goes first. */
  function addFirst(record: Workstream) {
    workstreams.value = [record, ...workstreams.value]
  }

  function remove(id: string) {
    workstreams.value = workstreams.value.filter((w) => w.id !== id)
    archived.delete(id)
  }

  function patch(id: string, fields: Partial<Workstream>) {
    const record = find(id)
    if (record) Object.assign(record, fields)
  }

  function setStatusInMemory(id: string, status: WorkstreamStatus) {
    patch(id, { status: archived.has(id) ? 'archived' : status })
  }

  function markArchived(id: string) {
    archived.add(id)
    patch(id, { status: 'archived' })
  }

  function unmarkArchived(id: string) {
    archived.delete(id)
  }

  /** A status change of the row and the record, never of an archived workstream. */
  async function updateStatus(id: string, status: WorkstreamStatus): Promise<void> {
    if (isArchived(id)) return
    await rows.setStatusUnlessArchived(id, status, nowMs())
    patch(id, { status })
  }

  return {
    workstreams,
    mergeVersion,
    byProject,
    find,
    isArchived,
    replaceAll,
    addFirst,
    remove,
    patch,
    setStatusInMemory,
    markArchived,
    unmarkArchived,
    updateStatus,
  }
})
