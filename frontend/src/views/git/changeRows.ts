// The change list as one flat run of rows (section headers, files, commits, notes), so a list of
// thousands of files can be drawn a screenful at a time.
import type { FileChange } from '../../shell/answers'
import { plural } from './gitRules'

export type SectionKey = 'unstaged' | 'staged' | 'committed' | 'against-base'

export type ChangeRow =
  | { kind: 'header'; key: string; section: SectionKey; label: string; open: boolean }
  | { kind: 'file'; key: string; section: SectionKey; path: string; status: string; mode: string; nested: boolean }
  | { kind: 'commit'; key: string; hash: string; message: string; expanded: boolean }
  | { kind: 'note'; key: string; text: string }

export const ROW_HEIGHT: Record<ChangeRow['kind'], number> = { header: 26, file: 36, commit: 26, note: 24 }

export interface ChangeRowsInput {
  unstaged: FileChange[]
  staged: FileChange[]
  commits: { hash: string; message: string }[]
  againstBase: FileChange[]
  defaultBranch: string
  open: Record<'unstaged' | 'staged' | 'committed' | 'againstBase', boolean>
  expandedCommit: string | null
  commitFiles: Record<string, FileChange[] | 'loading'>
}

export function changeRows(input: ChangeRowsInput): ChangeRow[] {
  const rows: ChangeRow[] = []
  const files = (section: SectionKey, list: FileChange[], mode: string, nested = false) => {
    for (const f of list)
      rows.push({
        kind: 'file',
        key: `${section}:${mode}:${f.path}`,
        section,
        path: f.path,
        status: f.status,
        mode,
        nested,
      })
  }
  const header = (section: SectionKey, label: string, open: boolean) =>
    rows.push({ kind: 'header', key: `h:${section}`, section, label, open })

  if (input.unstaged.length) {
    header('unstaged', `Unstaged (${input.unstaged.length})`, input.open.unstaged)
    if (input.open.unstaged) files('unstaged', input.unstaged, 'unstaged')
  }
  if (input.staged.length) {
    header('staged', `Staged (${input.staged.length})`, input.open.staged)
    if (input.open.staged) files('staged', input.staged, 'staged')
  }
  if (input.commits.length) {
    header('committed', `Committed (${plural(input.commits.length, 'checkpoint')})`, input.open.committed)
    if (input.open.committed) {
      for (const c of input.commits) {
        const expanded = input.expandedCommit === c.hash
        rows.push({ kind: 'commit', key: `c:${c.hash}`, hash: c.hash, message: c.message, expanded })
        if (!expanded) continue
        const loaded = input.commitFiles[c.hash]
        if (loaded === 'loading') rows.push({ kind: 'note', key: `n:${c.hash}`, text: 'Loading files...' })
        else files('committed', loaded ?? [], `commit:${c.hash}`, true)
      }
    }
  }
  if (input.againstBase.length) {
    header(
      'against-base',
      `Against ${input.defaultBranch} (${plural(input.againstBase.length, 'file')})`,
      input.open.againstBase,
    )
    if (input.open.againstBase) files('against-base', input.againstBase, 'against_base')
  }
  return rows
}

/** The lists a selection in the change view can point into. */
export interface ChangeLists {
  unstaged: FileChange[]
  staged: FileChange[]
  commits: { hash: string }[]
  againstBase: FileChange[]
}

const MODE_LIST = { unstaged: 'unstaged', staged: 'staged', against_base: 'againstBase' } as const

/**
 * Where a selected file stands after the lists changed: still in its own list, moved on (staged by
 * "+ All", committed by a checkpoint so only the difference from main is left), or gone (null).
 */
export function followSelection(lists: ChangeLists, path: string, mode: string): string | null {
  const has = (list: FileChange[]) => list.some((f) => f.path === path)
  if (mode.startsWith('commit:')) return lists.commits.some((c) => `commit:${c.hash}` === mode) ? mode : null
  const own = MODE_LIST[mode as keyof typeof MODE_LIST]
  if (own && has(lists[own])) return mode
  for (const next of ['staged', 'unstaged', 'against_base'] as const) {
    if (next !== mode && has(lists[MODE_LIST[next]])) return next
  }
  return null
}
