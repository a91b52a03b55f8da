// Which lines of the open document differ from the version in git. A small line diff of our own:
// it only has to place gutter marks, so it looks a short way ahead for the point where the two
// texts meet again instead of finding a minimal edit script. Past 10,000 lines it compares lines
// at the same index, which stays linear however the file was edited.

export type MarkKind = 'added' | 'modified' | 'deleted'

export interface LineMark {
  /** The document line, counted from 1. */
  line: number
  kind: MarkKind
}

export type LineOp =
  | { kind: 'equal'; count: number }
  | { kind: 'insert'; count: number }
  | { kind: 'delete'; count: number }
  | { kind: 'replace'; oldCount: number; newCount: number }

export const INDEX_COMPARE_ABOVE = 10_000
export const PROBE_WINDOW = 50

/** The operations that turn `old` into `current`, meeting again within the probe window. */
export function lineOps(old: readonly string[], current: readonly string[]): LineOp[] {
  const ops: LineOp[] = []
  const push = (op: LineOp) => {
    const last = ops.at(-1)
    if (op.kind === 'equal' && last?.kind === 'equal') last.count += op.count
    else ops.push(op)
  }
  let i = 0
  let j = 0
  while (i < old.length && j < current.length) {
    if (old[i] === current[j]) {
      push({ kind: 'equal', count: 1 })
      i++
      j++
      continue
    }
    let meet: [number, number] | null = null
    for (let d = 1; d < PROBE_WINDOW && !meet; d++) {
      if (j + d < current.length && old[i] === current[j + d]) meet = [i, j + d]
      else if (i + d < old.length && old[i + d] === current[j]) meet = [i + d, j]
      else if (i + d < old.length && j + d < current.length && old[i + d] === current[j + d]) meet = [i + d, j + d]
    }
    const [ni, nj] = meet ?? [old.length, current.length]
    const removed = ni - i
    const added = nj - j
    if (removed > 0 && added > 0) push({ kind: 'replace', oldCount: removed, newCount: added })
    else if (removed > 0) push({ kind: 'delete', count: removed })
    else push({ kind: 'insert', count: added })
    i = ni
    j = nj
  }
  if (i < old.length) push({ kind: 'delete', count: old.length - i })
  if (j < current.length) push({ kind: 'insert', count: current.length - j })
  return ops
}

/** Marks for the operations, on document lines counted from 1. */
export function marksOfOps(ops: readonly LineOp[]): LineMark[] {
  const marks: LineMark[] = []
  let line = 1
  for (const op of ops) {
    switch (op.kind) {
      case 'equal':
        line += op.count
        break
      case 'insert':
        for (let k = 0; k < op.count; k++) marks.push({ line: line++, kind: 'added' })
        break
      case 'delete':
        marks.push({ line, kind: 'deleted' })
        break
      case 'replace':
        for (let k = 0; k < op.newCount; k++) marks.push({ line: line++, kind: 'modified' })
        if (op.oldCount > op.newCount) marks.push({ line, kind: 'deleted' })
        break
    }
  }
  return marks
}

/** The mark of one line when lines are compared at the same index; null for an equal line. */
export function indexMark(old: readonly string[], line: number, text: string): MarkKind | null {
  if (line > old.length) return 'added'
  return old[line - 1] === text ? null : 'modified'
}

function indexMarks(old: readonly string[], current: readonly string[]): LineMark[] {
  const marks: LineMark[] = []
  for (let k = 0; k < current.length; k++) {
    if (k >= old.length) marks.push({ line: k + 1, kind: 'added' })
    else if (old[k] !== current[k]) marks.push({ line: k + 1, kind: 'modified' })
  }
  return marks
}

export const comparesByIndex = (oldLines: number, newLines: number) =>
  oldLines > INDEX_COMPARE_ABOVE || newLines > INDEX_COMPARE_ABOVE

/** The marks of the line diff, dropping those on lines the document does not have. */
export function diffMarks(old: readonly string[], lines: readonly string[]): LineMark[] {
  return marksOfOps(lineOps(old, lines)).filter((m) => m.line >= 1 && m.line <= lines.length)
}

/**
 * The change marks of `current` against `baseline`, in line order; none without a baseline. An
 * empty baseline (a new file) is one empty line.
 */
export function changeMarks(baseline: string | null, current: string): LineMark[] {
  if (baseline === null) return []
  const old = baseline.split('\n')
  const lines = current.split('\n')
  return comparesByIndex(old.length, lines.length) ? indexMarks(old, lines) : diffMarks(old, lines)
}
