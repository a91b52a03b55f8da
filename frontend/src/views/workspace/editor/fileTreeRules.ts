// The editor's file tree and search lists, as plain rules: the tree of a file list, the quick
// search over it, the changed-file map, and the highlighted text of a search hit.
import type { WorktreeChanges } from '../../../shell/answers'

export interface FileTreeNode {
  name: string
  path: string
  isDir: boolean
  children: FileTreeNode[]
}

const collator = new Intl.Collator(undefined, { numeric: true })

function sortTree(nodes: FileTreeNode[]) {
  nodes.sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name, b.name)))
  for (const node of nodes) if (node.isDir) sortTree(node.children)
}

/** One folder node per distinct prefix, a file node per path; folders first, then files, by name. */
export function buildFileTree(paths: readonly string[]): FileTreeNode[] {
  const root: FileTreeNode[] = []
  const folders = new Map<string, FileTreeNode>()
  for (const path of paths) {
    const parts = path.split('/').filter((p) => p !== '')
    let level = root
    for (let k = 0; k < parts.length - 1; k++) {
      const prefix = parts.slice(0, k + 1).join('/')
      let folder = folders.get(prefix)
      if (!folder) {
        folder = { name: parts[k]!, path: prefix, isDir: true, children: [] }
        folders.set(prefix, folder)
        level.push(folder)
      }
      level = folder.children
    }
    const name = parts.at(-1)
    if (name !== undefined) level.push({ name, path, isDir: false, children: [] })
  }
  sortTree(root)
  return root
}

export const QUICK_LIMIT = 50

/** Listed paths containing the query, case-insensitively, at most 50, in list order. */
export function quickMatches(paths: readonly string[], query: string): string[] {
  if (query.length === 0) return []
  const needle = query.toLowerCase()
  const found: string[] = []
  for (const path of paths) {
    if (!path.toLowerCase().includes(needle)) continue
    found.push(path)
    if (found.length === QUICK_LIMIT) break
  }
  return found
}

export const countLabel = (count: number, noun: string) => `${count} ${noun}${count === 1 ? '' : 's'}`
export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1)
/** The folder part of a path, "" for a file at the top. */
export const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/')))

/** Each path's git status: unstaged first, then staged, then against the base; the first seen wins. */
export function changedFileMap(changes: WorktreeChanges | null): Record<string, string> {
  const map: Record<string, string> = {}
  if (!changes) return map
  for (const list of [changes.unstaged, changes.staged, changes.againstBase])
    for (const change of list ?? []) if (!(change.path in map)) map[change.path] = change.status
  return map
}

/** The folders that hold a changed file, for emphasis. */
export function foldersWithChanges(changed: Record<string, string>): Set<string> {
  const folders = new Set<string>()
  for (const path of Object.keys(changed)) {
    const parts = path.split('/')
    for (let k = 1; k < parts.length; k++) folders.add(parts.slice(0, k).join('/'))
  }
  return folders
}

const STATUS_COLOUR: Record<string, string> = {
  added: 'text-status-active',
  untracked: 'text-status-active',
  modified: 'text-status-thinking',
  deleted: 'text-status-error',
  renamed: 'text-accent',
}
export const statusColour = (status: string | undefined) =>
  status ? (STATUS_COLOUR[status] ?? 'text-status-thinking') : ''

const escapeHtml = (text: string) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;')

/**
 * A hit's text, trimmed, as HTML: escaped for &, < and >, with every case-insensitive occurrence of
 * the query (matched literally, in the text as the user reads it) wrapped in <mark>.
 */
export function highlightHit(text: string, query: string): string {
  const line = text.trim()
  if (query === '') return escapeHtml(line)
  const pattern = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi')
  let html = ''
  let at = 0
  for (const match of line.matchAll(pattern)) {
    html += `${escapeHtml(line.slice(at, match.index))}<mark>${escapeHtml(match[0])}</mark>`
    at = match.index + match[0].length
  }
  return html + escapeHtml(line.slice(at))
}
