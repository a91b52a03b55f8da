// The change marks inside the code editor: a narrow gutter (added, modified, a short bar where lines
// were deleted) and a faint background on added and modified lines. The baseline travels in the
// editor state, so the marks follow every edit and survive a reconfiguration.
import { RangeSet, RangeSetBuilder, StateEffect, StateField, type Extension, type Text } from '@codemirror/state'
import { Decoration, EditorView, GutterMarker, gutter, type DecorationSet } from '@codemirror/view'
import { changeMarks, type LineMark, type MarkKind } from './changeMarkers'

/** Sets the text the marks compare against; null removes every mark. */
export const setBaseline = StateEffect.define<string | null>()

interface ChangeState {
  baseline: string | null
  marks: LineMark[]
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

// Built once per change of the document or baseline, not on every view update.
function compute(baseline: string | null, doc: Text): ChangeState {
  const marks = changeMarks(baseline, doc.toString())
  const kinds = new Map<number, MarkKind[]>()
  const backgrounds = new RangeSetBuilder<Decoration>()
  for (const m of marks) {
    const list = kinds.get(m.line) ?? []
    if (!list.includes(m.kind)) list.push(m.kind)
    kinds.set(m.line, list)
    if (m.kind !== 'deleted') {
      const from = doc.line(m.line).from
      backgrounds.add(from, from, Decoration.line({ class: `cm-changed-${m.kind}` }))
    }
  }
  const gutterMarks = new RangeSetBuilder<GutterMarker>()
  for (const [line, list] of [...kinds].sort((a, b) => a[0] - b[0])) {
    const from = doc.line(line).from
    gutterMarks.add(from, from, new ChangeMarker(list.join(' ')))
  }
  return { baseline, marks, gutterMarks: gutterMarks.finish(), backgrounds: backgrounds.finish() }
}

export const changeState = StateField.define<ChangeState>({
  create: (state) => compute(null, state.doc),
  update(value, tr) {
    let baseline = value.baseline
    let reset = false
    for (const effect of tr.effects)
      if (effect.is(setBaseline)) {
        baseline = effect.value
        reset = true
      }
    return reset || tr.docChanged ? compute(baseline, tr.state.doc) : value
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.backgrounds),
})

const changeGutterColumn = gutter({
  class: 'cm-change-gutter',
  markers: (view) => view.state.field(changeState).gutterMarks,
})

export function changeGutter(): Extension {
  return [changeState, changeGutterColumn]
}

/** The marks the editor currently shows, for tests and the page's data attributes. */
export const marksOf = (view: EditorView): LineMark[] => view.state.field(changeState).marks
