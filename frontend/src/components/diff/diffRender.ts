// Builds the read-only CodeMirror rendering of a diff: unified (the new text with the removed lines
// shown between) or side by side. CodeMirror draws only the lines in view and long unchanged runs
// are folded, so a 10,000-line file stays smooth.
import { MergeView, unifiedMergeView } from '@codemirror/merge'
import { EditorState, type Extension } from '@codemirror/state'
import { EditorView, lineNumbers } from '@codemirror/view'
import { languageFor } from './diffLanguage'
import { lineDiff } from './lineDiff'
import { diffTheme, type DiffTheme } from './diffTheme'

export type DiffLayout = 'unified' | 'split'

export interface DiffInput {
  filePath: string
  oldText: string
  newText: string
  theme: DiffTheme
  layout: DiffLayout
}

/** What the viewer shows for a pair of texts before any rendering. */
export function diffKind(oldText: string, newText: string): 'nothing' | 'same' | 'diff' {
  if (oldText === '' && newText === '') return 'nothing'
  return oldText === newText ? 'same' : 'diff'
}

const COLLAPSE = { margin: 3, minSize: 8 }
// Lines first, characters only inside changed runs: a large file keeps its changes apart.
const DIFF_CONFIG = { override: lineDiff }

function base(theme: DiffTheme, language: Extension | null): Extension[] {
  return [
    lineNumbers(),
    EditorView.lineWrapping,
    EditorState.readOnly.of(true),
    EditorView.editable.of(false),
    diffTheme(theme),
    language ?? [],
  ]
}

// The side-by-side view re-aligns its two editors (walking every chunk, then redrawing the spacers)
// from an update listener, synchronously, on every height or viewport change of either editor: a
// scroll that moves both viewports and re-measures wrapped lines runs it many times in one frame,
// each pass shifting heights for the next. Once per frame, after the editors have drawn, gives the
// same alignment. `measure` is the view's own private method; without it the view is left as is.
export function alignOncePerFrame(view: MergeView): () => void {
  const target = view as unknown as { measure?: () => void }
  const align = target.measure
  if (typeof align !== 'function') return () => {}
  let frame = 0
  target.measure = () => {
    if (frame === 0)
      frame = requestAnimationFrame(() => {
        frame = 0
        align.call(view)
      })
  }
  return () => cancelAnimationFrame(frame)
}

/** Renders into `parent`; the answer releases the rendering. */
export async function renderDiff(parent: HTMLElement, input: DiffInput): Promise<() => void> {
  const language = await languageFor(input.filePath)
  const extensions = base(input.theme, language)
  // A file added or removed whole is one change: marking every character of it only adds noise.
  const highlightChanges = input.oldText !== '' && input.newText !== ''
  if (input.layout === 'split') {
    const view = new MergeView({
      a: { doc: input.oldText, extensions },
      b: { doc: input.newText, extensions },
      parent,
      highlightChanges,
      gutter: true,
      collapseUnchanged: COLLAPSE,
      diffConfig: DIFF_CONFIG,
    })
    const stopAligning = alignOncePerFrame(view)
    return () => {
      stopAligning()
      view.destroy()
    }
  }
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: input.newText,
      extensions: [
        ...extensions,
        unifiedMergeView({
          original: input.oldText,
          mergeControls: false,
          highlightChanges,
          gutter: true,
          syntaxHighlightDeletions: true,
          collapseUnchanged: COLLAPSE,
          diffConfig: DIFF_CONFIG,
        }),
      ],
    }),
  })
  return () => view.destroy()
}
