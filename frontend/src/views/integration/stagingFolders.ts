// Who still needs the files of a shared staging folder ("prompt-staging", "scratch-staging", a
// shell's id). The back end names a folder by the first eight characters of the id, so several ids
// (every shell of a project, say) can share one; a folder is removed once its last holder lets go:
// a view that closed, or an agent run that has read what it was given. A workstream's own folder
// is not kept here: it goes when the workstream is archived.
import { api } from '../../shell/api'

const SHARED = ['prompt-staging', 'scratch-staging']

/** Ids whose folders this ledger cleans; any other id's folder belongs to its workstream or session. */
export const isSharedStagingId = (id: string) => SHARED.includes(id) || id.startsWith('shell-')

/** The folder the back end files an id under: its first eight characters. */
export const stagingFolderOf = (id: string) => [...id].slice(0, 8).join('')

interface Folder {
  id: string
  holders: Set<string>
  // Left from an earlier run of the app (no view or agent of this run can need those files):
  // cleaned before the first file of this run lands.
  swept?: Promise<void>
}

const folders = new Map<string, Folder>()
let nextRun = 0

function folderFor(id: string): Folder {
  const name = stagingFolderOf(id)
  let folder = folders.get(name)
  if (!folder) {
    folder = { id, holders: new Set() }
    folders.set(name, folder)
  }
  return folder
}

const clean = (id: string) =>
  api.cleanupAttachmentTemps(id).then(
    () => undefined,
    (error: unknown) => console.warn('[attachments] staging folder not cleaned:', error),
  )

/** Marks the folder as needed by `holder` until it is released; resolves once files may land in it. */
export async function holdStaging(id: string, holder: string): Promise<void> {
  if (!isSharedStagingId(id)) return
  const folder = folderFor(id)
  folder.holders.add(holder)
  folder.swept ??= clean(id)
  await folder.swept
}

/** `holder` no longer needs the folder; the last one out removes it. */
export function releaseStaging(id: string, holder: string): void {
  if (!isSharedStagingId(id)) return
  const folder = folders.get(stagingFolderOf(id))
  if (!folder || !folder.holders.delete(holder) || folder.holders.size > 0) return
  void clean(id)
}

/**
 * Holds the folder for a run from now on, before the run has an end to wait for; the answered
 * function lets go once the promise it is given settles.
 */
export function holdForRun(id: string): (done: Promise<unknown>) => void {
  if (!isSharedStagingId(id)) return () => {}
  const run = `run-${nextRun++}`
  folderFor(id).holders.add(run)
  return (done) => void done.finally(() => releaseStaging(id, run))
}

/** Hands the folder from a view to the run that was given its files, released when that run ends. */
export function holdUntil(id: string, done: Promise<unknown>): void {
  holdForRun(id)(done)
}

/** For tests: forget every holder. */
export function resetStagingFolders(): void {
  folders.clear()
}
