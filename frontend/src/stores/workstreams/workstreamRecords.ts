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

  // A load reads the rows, then puts them in place of the records. What changes in between (a
  // run that ended at once, a workstream just added or removed) is older in those rows than in
  // memory, so the changes made while a read is out are kept and played again onto its rows.
  type Change = { id: string; fields: Partial<Workstream> } | { added: Workstream } | { removed: string }
  let changesDuringRead: Change[] | null = null
  const note = (change: Change) => changesDuringRead?.push(change)

  /** A load is about to read the rows. */
  function beginRead() {
    changesDuringRead = []
  }

  /** The read failed: nothing will replace the records. */
  function abandonRead() {
    changesDuringRead = null
  }

  /** Takes the rows read by a load; what was archived during the run stays archived. */
  function replaceAll(list: Workstream[]) {
    for (const change of changesDuringRead ?? []) {
      if ('fields' in change) {
        const record = list.find((w) => w.id === change.id)
        if (record) Object.assign(record, change.fields)
      } else if ('added' in change) {
        if (!list.some((w) => w.id === change.added.id)) list = [change.added, ...list]
      } else {
        list = list.filter((w) => w.id !== change.removed)
      }
    }
    changesDuringRead = null
    for (const record of list) if (archived.has(record.id)) record.status = 'archived'
    workstreams.value = list
  }

  /** A row just inserted goes first. */
  function addFirst(record: Workstream) {
    workstreams.value = [record, ...workstreams.value]
    note({ added: record })
  }

  function remove(id: string) {
    workstreams.value = workstreams.value.filter((w) => w.id !== id)
    archived.delete(id)
    note({ removed: id })
  }

  function patch(id: string, fields: Partial<Workstream>) {
    const record = find(id)
    if (record) Object.assign(record, fields)
    note({ id, fields: { ...fields } })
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

  // The back end runs database calls side by side and may answer them in any order: a run that
  // starts and ends at once would be left "active" in memory behind an "error" row. A workstream's
  // status changes are made one after the other, in the order they were asked for.
  const statusChanges = new Map<string, Promise<void>>()

  /** A status change of the row and the record, never of an archived workstream. */
  function updateStatus(id: string, status: WorkstreamStatus): Promise<void> {
    const change = async () => {
      if (isArchived(id)) return
      await rows.setStatusUnlessArchived(id, status, nowMs())
      patch(id, { status })
    }
    const before = statusChanges.get(id)
    const mine = before ? before.then(change) : change()
    const settled = mine.catch(() => {})
    statusChanges.set(id, settled)
    void settled.then(() => {
      if (statusChanges.get(id) === settled) statusChanges.delete(id)
    })
    return mine
  }

  return {
    workstreams,
    mergeVersion,
    byProject,
    find,
    isArchived,
    beginRead,
    abandonRead,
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
