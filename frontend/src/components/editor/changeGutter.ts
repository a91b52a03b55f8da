// The change marks inside the code editor: a narrow gutter (added, modified, a short bar where lines
// were deleted) and a faint background on added and modified lines. The baseline travels in the
// editor state, so the marks follow every edit and survive a reconfiguration. Up to 10,000 lines
// the whole document is diffed after each change; past that lines compare at the same index, so
// only the lines on screen are marked, and typing in a huge file costs what the screen shows.
import {
  RangeSet,
  RangeSetBuilder,
  StateEffect,
  StateField,
  type EditorState,
  type Extension,
  type Text,
} from '@codemirror/state'
import {
  Decoration,
  EditorView,
  GutterMarker,
  ViewPlugin,
  gutter,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view'
import { comparesByIndex, diffMarks, indexMark, type LineMark, type MarkKind } from './changeMarkers'

/** Sets the text the marks compare against; null removes every mark. */
export const setBaseline = StateEffect.define<string | null>()

interface ChangeState {
  /** The baseline split at line feeds, once per baseline; null without one. */
  old: string[] | null
  byIndex: boolean
  /** The marks of the whole document (line diff only). */
  gutterMarks: RangeSet<GutterMarker>
  backgrounds: DecorationSet
}

class ChangeMarker extends GutterMarker {
  constructor(readonly kinds: string) {
    super()
  }
  override eq(other: GutterMarker) {
    return other instanceof ChangeMarker && other.kinds === this.kinds
  }
  override toDOM() {
    const el = document.createElement('div')
    el.className = this.kinds
      .split(' ')
      .map((k) => `cm-change-${k}`)
      .join(' ')
    return el
  }
}

const MARKERS = new Map<string, ChangeMarker>()
const markerOf = (kinds: string) => MARKERS.get(kinds) ?? MARKERS.set(kinds, new ChangeMarker(kinds)).get(kinds)!
const BACKGROUND: Record<string, Decoration> = {
  added: Decoration.line({ class: 'cm-changed-added' }),
  modified: Decoration.line({ class: 'cm-changed-modified' }),
}

/** Gutter markers and line backgrounds of marks in line order (a deletion may share a line). */
function build(doc: Text, marks: Iterable<LineMark>) {
  const kinds = new Map<number, MarkKind[]>()
  const backgrounds = new RangeSetBuilder<Decoration>()
  for (const m of marks) {
    const list = kinds.get(m.line) ?? []
    if (!list.includes(m.kind)) list.push(m.kind)
    kinds.set(m.line, list)
    if (m.kind !== 'deleted') {
      const from = doc.line(m.line).from
      backgrounds.add(from, from, BACKGROUND[m.kind]!)
    }
  }
  const gutterMarks = new RangeSetBuilder<GutterMarker>()
  for (const [line, list] of [...kinds].sort((a, b) => a[0] - b[0])) {
    const from = doc.line(line).from
    gutterMarks.add(from, from, markerOf(list.join(' ')))
  }
  return { gutterMarks: gutterMarks.finish(), backgrounds: backgrounds.finish() }
}

const NONE = { gutterMarks: RangeSet.empty as RangeSet<GutterMarker>, backgrounds: Decoration.none }

function compute(old: string[] | null, doc: Text): ChangeState {
  if (old === null) return { old, byIndex: false, ...NONE }
  if (comparesByIndex(old.length, doc.lines)) return { old, byIndex: true, ...NONE }
  return { old, byIndex: false, ...build(doc, diffMarks(old, doc.toString().split('\n'))) }
}

export const changeState = StateField.define<ChangeState>({
  create: (state) => compute(null, state.doc),
  update(value, tr) {
    let old = value.old
    let reset = false
    for (const effect of tr.effects)
      if (effect.is(setBaseline)) {
        old = effect.value === null ? null : effect.value.split('\n')
        reset = true
      }
    return reset || tr.docChanged ? compute(old, tr.state.doc) : value
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.backgrounds),
})

/** The index marks of the lines between two positions. */
function* indexMarksBetween(state: EditorState, old: string[], from: number, to: number): Generator<LineMark> {
  const doc = state.doc
  for (let line = doc.lineAt(from).number, last = doc.lineAt(to).number; line <= last; line++) {
    const kind = indexMark(old, line, doc.line(line).text)
    if (kind) yield { line, kind }
  }
}

// The gutter and the decorations both ask in one update, in an order of CodeMirror's choosing: the
// answer is kept for the state and the visible ranges it was made for.
let lastVisible: {
  state: EditorState
  ranges: readonly { from: number; to: number }[]
  marks: ReturnType<typeof build>
} | null = null

function visibleMarks(view: EditorView) {
  const value = view.state.field(changeState)
  if (!value.byIndex || !value.old) return NONE
  const ranges = view.visibleRanges
  if (
    lastVisible?.state === view.state &&
    lastVisible.ranges.length === ranges.length &&
    lastVisible.ranges.every((r, i) => r.from === ranges[i]!.from && r.to === ranges[i]!.to)
  )
    return lastVisible.marks
  const marks: LineMark[] = []
  for (const range of ranges) marks.push(...indexMarksBetween(view.state, value.old, range.from, range.to))
  lastVisible = { state: view.state, ranges, marks: build(view.state.doc, marks) }
  return lastVisible.marks
}

// Past 10,000 lines: the backgrounds and gutter of what is on screen, redrawn as it moves.
const visibleIndexMarks = ViewPlugin.fromClass(
  class {
    marks: ReturnType<typeof visibleMarks>
    constructor(view: EditorView) {
      this.marks = visibleMarks(view)
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        update.startState.field(changeState) !== update.state.field(changeState)
      )
        this.marks = visibleMarks(update.view)
    }
  },
  { decorations: (plugin) => plugin.marks.backgrounds },
)

const changeGutterColumn = gutter({
  class: 'cm-change-gutter',
  markers(view) {
    const value = view.state.field(changeState)
    return value.byIndex ? visibleMarks(view).gutterMarks : value.gutterMarks
  },
})

export function changeGutter(): Extension {
  return [changeState, visibleIndexMarks, changeGutterColumn]
}
