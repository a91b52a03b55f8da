// The diff behind the viewer: lines are matched first (patience style: lines that occur once on
// each side anchor the match, the gaps between anchors are matched the same way), and only the
// unmatched runs are compared character by character. A character diff of a whole large file
// gives up early and reports the file as one change; line matching stays near-linear instead.
import { Change, diff } from '@codemirror/merge'

// Bounds for the character diff inside one unmatched run.
const RUN_CONFIG = { scanLimit: 2000, timeout: 200 }

interface Lines {
  ids: number[]
  starts: number[]
}

/** Each line with its line break, as an id shared by equal lines of both texts, and where it starts. */
function linesOf(text: string, intern: Map<string, number>): Lines {
  const ids: number[] = []
  const starts: number[] = []
  let at = 0
  while (at < text.length) {
    const end = text.indexOf('\n', at)
    const next = end < 0 ? text.length : end + 1
    const line = text.slice(at, next)
    let id = intern.get(line)
    if (id === undefined) intern.set(line, (id = intern.size))
    ids.push(id)
    starts.push(at)
    at = next
  }
  starts.push(text.length)
  return { ids, starts }
}

/** Indexes (into `values`) of one longest strictly increasing subsequence. */
function longestIncreasing(values: number[]): number[] {
  const tails: number[] = []
  const previous = new Array<number>(values.length)
  for (let i = 0; i < values.length; i++) {
    let low = 0
    let high = tails.length
    while (low < high) {
      const mid = (low + high) >> 1
      if (values[tails[mid]!]! < values[i]!) low = mid + 1
      else high = mid
    }
    previous[i] = low > 0 ? tails[low - 1]! : -1
    tails[low] = i
  }
  const out: number[] = []
  for (let i = tails.at(-1) ?? -1; i >= 0; i = previous[i]!) out.push(i)
  return out.reverse()
}

/** Appends the matched line pairs of a[aLo, aHi) and b[bLo, bHi) to `out`, in order. */
function matchLines(
  a: number[],
  b: number[],
  aLo: number,
  aHi: number,
  bLo: number,
  bHi: number,
  out: [number, number][],
) {
  while (aLo < aHi && bLo < bHi && a[aLo] === b[bLo]) out.push([aLo++, bLo++])
  let tail = 0
  while (aHi - tail > aLo && bHi - tail > bLo && a[aHi - 1 - tail] === b[bHi - 1 - tail]) tail++
  const aEnd = aHi - tail
  const bEnd = bHi - tail
  if (aLo < aEnd && bLo < bEnd) {
    // Lines that occur exactly once on each side of this range.
    const seen = new Map<number, { inA: number; inB: number; at: number; bAt: number }>()
    for (let i = aLo; i < aEnd; i++) {
      const entry = seen.get(a[i]!)
      if (entry) entry.inA++
      else seen.set(a[i]!, { inA: 1, inB: 0, at: i, bAt: -1 })
    }
    for (let j = bLo; j < bEnd; j++) {
      const entry = seen.get(b[j]!)
      if (entry) {
        entry.inB++
        entry.bAt = j
      }
    }
    const unique = [...seen.values()].filter((e) => e.inA === 1 && e.inB === 1).sort((x, y) => x.at - y.at)
    const anchors = longestIncreasing(unique.map((e) => e.bAt)).map((i) => unique[i]!)
    let ai = aLo
    let bi = bLo
    for (const anchor of anchors) {
      matchLines(a, b, ai, anchor.at, bi, anchor.bAt, out)
      out.push([anchor.at, anchor.bAt])
      ai = anchor.at + 1
      bi = anchor.bAt + 1
    }
    // With no anchor the range stays unmatched; the character diff takes it as it is.
    if (anchors.length > 0) matchLines(a, b, ai, aEnd, bi, bEnd, out)
  }
  for (let k = 0; k < tail; k++) out.push([aEnd + k, bEnd + k])
}

/** The changes that turn `a` into `b`, in character offsets, ordered and not overlapping. */
export function lineDiff(a: string, b: string): Change[] {
  const intern = new Map<string, number>()
  const la = linesOf(a, intern)
  const lb = linesOf(b, intern)
  const matched: [number, number][] = []
  matchLines(la.ids, lb.ids, 0, la.ids.length, 0, lb.ids.length, matched)
  matched.push([la.ids.length, lb.ids.length])

  const changes: Change[] = []
  let ai = 0
  let bi = 0
  for (const [am, bm] of matched) {
    if (am > ai || bm > bi) {
      const fromA = la.starts[ai]!
      const toA = la.starts[am]!
      const fromB = lb.starts[bi]!
      const toB = lb.starts[bm]!
      if (fromA === toA || fromB === toB) changes.push(new Change(fromA, toA, fromB, toB))
      else
        for (const c of diff(a.slice(fromA, toA), b.slice(fromB, toB), RUN_CONFIG))
          changes.push(new Change(c.fromA + fromA, c.toA + fromA, c.fromB + fromB, c.toB + fromB))
    }
    ai = am + 1
    bi = bm + 1
  }
  return changes
}
