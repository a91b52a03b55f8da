// The change marks inside the code editor: a narrow gutter (added, modified, a short bar where lines
// were deleted) and a faint background on added and modified lines. The baseline travels in the
// editor state, so the marks follow every edit and survive a reconfiguration. Up to 10,000 lines
// the whole document is diffed after each change; past that lines compare at the same index, so
// only the lines on screen are marked, and typing in a huge file costs what the screen shows.
import {
  RangeSet,
  RangeSetBuilder,
  RangeValue,
  StateEffect,
  StateField,
  type EditorState,
  type Extension,
  type Text,
} from '@codemirror/state'
import {
  BlockType,
  Decoration,
  EditorView,
  GutterMarker,
  ViewPlugin,
  gutter,
  type BlockInfo,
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
  /** The kinds of every marked line (line diff only). */
  lines: RangeSet<LineKinds>
  backgrounds: DecorationSet
}

/** What one line shows in the gutter: a bar (added or modified) and whether lines were deleted above it. */
class LineKinds extends RangeValue {
  constructor(
    readonly bar: BarKind | null,
    readonly deleted: boolean,
  ) {
    super()
  }
}
type BarKind = Exclude<MarkKind, 'deleted'>

// A run of neighbouring lines of one kind and one height is one bar, drawn by the gutter element of
// its first line and reaching down over the rest: a gutter element for every marked line made the
// browser restyle and lay out twice as many gutter elements on every scrolled frame. The bar's
// background leaves a pixel free at the top and the bottom of each line, as a bar per line did.
class ChangeMarker extends GutterMarker {
  constructor(
    readonly bar: BarKind | null,
    readonly deleted: boolean,
    readonly lines: number,
    readonly lineHeight: number,
  ) {
    super()
    // The deletion mark is placed against its own line's element.
    this.elementClass = deleted ? 'cm-change-deletedLine' : ''
  }
  override eq(other: GutterMarker) {
    return (
      other instanceof ChangeMarker &&
      other.bar === this.bar &&
      other.deleted === this.deleted &&
      other.lines === this.lines &&
      other.lineHeight === this.lineHeight
    )
  }
  override toDOM() {
    const el = document.createElement('div')
    el.className = [this.bar && `cm-change-${this.bar}`, this.deleted && 'cm-change-deleted'].filter(Boolean).join(' ')
    if (this.bar) {
      el.style.height = `${this.lines * this.lineHeight}px`
      el.style.setProperty('--cm-change-line', `${this.lineHeight}px`)
    }
    return el
  }
}

const KINDS = new Map<string, LineKinds>()
const kindsOf = (bar: BarKind | null, deleted: boolean) => {
  const key = `${bar} ${deleted}`
  return KINDS.get(key) ?? KINDS.set(key, new LineKinds(bar, deleted)).get(key)!
}
const BACKGROUND: Record<BarKind, Decoration> = {
  added: Decoration.line({ class: 'cm-changed-added' }),
  modified: Decoration.line({ class: 'cm-changed-modified' }),
}

/** Line kinds and line backgrounds of marks in line order (a deletion may share a line). */
function build(doc: Text, marks: Iterable<LineMark>) {
  const byLine = new Map<number, { bar: BarKind | null; deleted: boolean }>()
  const backgrounds = new RangeSetBuilder<Decoration>()
  for (const m of marks) {
    const entry = byLine.get(m.line) ?? { bar: null, deleted: false }
    if (m.kind === 'deleted') entry.deleted = true
    else {
      entry.bar ??= m.kind
      const from = doc.line(m.line).from
      backgrounds.add(from, from, BACKGROUND[m.kind])
    }
    byLine.set(m.line, entry)
  }
  const lines = new RangeSetBuilder<LineKinds>()
  for (const [line, { bar, deleted }] of [...byLine].sort((a, b) => a[0] - b[0])) {
    const from = doc.line(line).from
    lines.add(from, from, kindsOf(bar, deleted))
  }
  return { lines: lines.finish(), backgrounds: backgrounds.finish() }
}

const NONE = { lines: RangeSet.empty as RangeSet<LineKinds>, backgrounds: Decoration.none }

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

// Past 10,000 lines: the backgrounds of what is on screen, redrawn as it moves.
const visibleIndexMarks = ViewPlugin.fromClass(
  class {
    backgrounds: DecorationSet
    constructor(view: EditorView) {
      this.backgrounds = this.compute(view)
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        update.startState.field(changeState) !== update.state.field(changeState)
      )
        this.backgrounds = this.compute(update.view)
    }
    compute(view: EditorView) {
      const value = view.state.field(changeState)
      if (!value.byIndex || !value.old) return Decoration.none
      const marks: LineMark[] = []
      for (const range of view.visibleRanges)
        marks.push(...indexMarksBetween(view.state, value.old, range.from, range.to))
      return build(view.state.doc, marks).backgrounds
    }
  },
  { decorations: (plugin) => plugin.backgrounds },
)

/** The text lines of the viewport's blocks in order, null where a block widget stands between them. */
function* viewportLines(view: EditorView): Generator<BlockInfo | null> {
  for (const block of view.viewportLineBlocks) {
    if (!Array.isArray(block.type)) {
      yield block.type === BlockType.Text ? block : null
      continue
    }
    // A line with block widgets beside it: its gutter element sits by its first text part.
    let first = true
    for (const part of block.type)
      if (part.type === BlockType.Text && first) {
        first = false
        yield part
      } else if (part.widget) yield null
  }
}

/** The gutter markers of the viewport: one per run of bars, and one on each line with a deletion above it. */
function runMarkers(view: EditorView): RangeSet<GutterMarker> {
  const value = view.state.field(changeState)
  if (!value.old) return RangeSet.empty
  const { old } = value
  const doc = view.state.doc
  const cursor = value.lines.iter(view.viewport.from)
  const kindsAt = (from: number): LineKinds | null => {
    if (value.byIndex) {
      const line = doc.lineAt(from)
      const kind = indexMark(old, line.number, line.text)
      return kind && kindsOf(kind as BarKind, false)
    }
    while (cursor.value && cursor.from < from) cursor.next()
    return cursor.value && cursor.from === from ? cursor.value : null
  }
  const found: { from: number; marker: ChangeMarker }[] = []
  let run: { at: number; bar: BarKind; deleted: boolean; lines: number; lineHeight: number } | null = null
  const endRun = () => {
    if (run) found[run.at]!.marker = new ChangeMarker(run.bar, run.deleted, run.lines, run.lineHeight)
    run = null
  }
  for (const line of viewportLines(view)) {
    const kinds = line && kindsAt(line.from)
    if (!line || !kinds) {
      endRun()
      continue
    }
    const height = line.height / view.scaleY
    if (run && kinds.bar === run.bar && height === run.lineHeight) {
      run.lines++
      if (kinds.deleted) found.push({ from: line.from, marker: new ChangeMarker(null, true, 1, height) })
      continue
    }
    endRun()
    const entry = { from: line.from, marker: new ChangeMarker(kinds.bar, kinds.deleted, 1, height) }
    if (kinds.bar) run = { at: found.length, bar: kinds.bar, deleted: kinds.deleted, lines: 1, lineHeight: height }
    found.push(entry)
  }
  endRun()
  const builder = new RangeSetBuilder<GutterMarker>()
  for (const { from, marker } of found) builder.add(from, from, marker)
  return builder.finish()
}

const changeGutterColumn = gutter({ class: 'cm-change-gutter', markers: runMarkers })

export function changeGutter(): Extension {
  return [changeState, visibleIndexMarks, changeGutterColumn]
}
