// The plain-library pages the editor and diff benchmarks compare against: CodeMirror's own
// `basicSetup` (as the `codemirror` package composes it) and a plain `MergeView`, with only the
// box, font size and line height matched to the app. Bundled by plain_pages.mjs from the front
// end's own node_modules, so the packages and versions are the app's.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import { javascript } from '@codemirror/lang-javascript'
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, indentOnInput, syntaxHighlighting } from '@codemirror/language'
import { lintKeymap } from '@codemirror/lint'
import { MergeView } from '@codemirror/merge'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { EditorState } from '@codemirror/state'
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from '@codemirror/view'
// The app's chunking (lines first, characters inside changed runs), so both views hold the same chunks.
import { lineDiff } from '../../../frontend/src/components/diff/lineDiff'

const basicSetup = [
  lineNumbers(),
  highlightActiveLineGutter(),
  highlightSpecialChars(),
  history(),
  foldGutter(),
  drawSelection(),
  dropCursor(),
  EditorState.allowMultipleSelections.of(true),
  indentOnInput(),
  syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
  bracketMatching(),
  closeBrackets(),
  autocompletion(),
  rectangularSelection(),
  crosshairCursor(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap, ...lintKeymap]),
]

// `box` is the app's editor box in page pixels; font size and line height as the app sets them.
const size = (fontSize) => EditorView.theme({ '&': { height: '100%', fontSize }, '.cm-scroller': { lineHeight: '1.6' } })

function host(box) {
  const el = document.createElement('div')
  el.id = 'host'
  Object.assign(el.style, { position: 'absolute', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` })
  document.body.append(el)
  return el
}

window.plainEditor = (text, box) =>
  new EditorView({ parent: host(box), doc: text, extensions: [basicSetup, javascript({ jsx: true, typescript: true }), size('12.5px')] })

window.plainMerge = (oldText, newText, box) => {
  const extensions = [basicSetup, EditorView.lineWrapping, EditorState.readOnly.of(true), javascript({ typescript: true }), size('11px')]
  const parent = host(box)
  parent.style.overflow = 'auto'
  const view = new MergeView({ a: { doc: oldText, extensions }, b: { doc: newText, extensions }, parent, highlightChanges: true, gutter: true, collapseUnchanged: { margin: 3, minSize: 8 }, diffConfig: { override: lineDiff } })
  return view
}
