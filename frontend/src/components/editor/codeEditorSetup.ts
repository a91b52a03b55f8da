// The code editor's configuration: the standard set-up, the change gutter, our keys, the editor
// settings and the theme. Settings, theme and language sit in compartments, so a change of any of
// them reconfigures the open view and keeps its text, cursor, history and marks.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete'
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from '@codemirror/commands'
import {
  bracketMatching,
  foldGutter,
  foldKeymap,
  indentOnInput,
  indentUnit,
  type LanguageSupport,
} from '@codemirror/language'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { Compartment, EditorSelection, EditorState, Prec, type Extension } from '@codemirror/state'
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
  type Command,
} from '@codemirror/view'
import type { EditorSettings } from '../../shell/answers'
import { syntaxHighlight, type DiffTheme } from '../diff/diffTheme'
import { changeGutter } from './changeGutter'

// The usual special characters, less the carriage return: files with CRLF endings keep their CRs in
// the text (lines split at line feeds only), and a mark at the end of every line would be noise.
// The decorator walks every match, so the pattern must be global.
const SPECIAL_CHARS =
  /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u00ad\u061c\u200b\u200e\u200f\u2028\u2029\u202d\u202e\u2066\u2067\u2069\ufeff\ufff9-\ufffc]/gu

/** Copies the main cursor's line below itself and puts the cursor at the end of the copy. */
export const duplicateLine: Command = (view) => {
  const line = view.state.doc.lineAt(view.state.selection.main.head)
  const insert = `\n${line.text}`
  view.dispatch({
    changes: { from: line.to, insert },
    selection: EditorSelection.cursor(line.to + insert.length),
    scrollIntoView: true,
    userEvent: 'input.duplicate',
  })
  return true
}

function standardSetup(): Extension {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars({ specialChars: SPECIAL_CHARS }),
    history(),
    foldGutter(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
    ]),
  ]
}

export function settingsExtension(settings: Pick<EditorSettings, 'tabSize' | 'insertSpaces' | 'wordWrap'>): Extension {
  const size = Math.max(1, Math.min(16, Math.round(settings.tabSize) || 4))
  return [
    EditorState.tabSize.of(size),
    indentUnit.of(settings.insertSpaces ? ' '.repeat(size) : '\t'),
    settings.wordWrap ? EditorView.lineWrapping : [],
  ]
}

const CHANGE_COLOURS: Record<DiffTheme, { added: string; addedBg: string; deleted: string; modifiedBg: string }> = {
  dark: { added: '#3dd68c', addedBg: '#3dd68c12', deleted: '#f07171', modifiedBg: '#4a90d914' },
  light: { added: '#0a8a5c', addedBg: '#0a8a5c10', deleted: '#d93636', modifiedBg: '#2e6bbf10' },
}

// A run's bar in the change column: the colour over each line of the run, a pixel in from its top
// and its bottom (the marker sets --cm-change-line to the line height).
const lineBars = (colour: string) =>
  `repeating-linear-gradient(transparent 0 1px, ${colour} 1px calc(var(--cm-change-line) - 1px), transparent 0 var(--cm-change-line))`

export function themeExtension(theme: DiffTheme): Extension {
  const c = CHANGE_COLOURS[theme]
  return [
    EditorView.theme(
      {
        '&': {
          height: '100%',
          backgroundColor: 'var(--velquist-surface-0)',
          color: 'var(--velquist-text-primary)',
          fontSize: '12.5px',
        },
        // The scroller paints the editor's own background: an opaque scroller is scrolled by the
        // compositor, where a transparent one is repainted and its page re-layered on every step.
        '.cm-scroller': {
          fontFamily: 'var(--font-mono)',
          lineHeight: '1.6',
          backgroundColor: 'var(--velquist-surface-0)',
        },
        '.cm-content': { caretColor: 'var(--velquist-accent)', paddingBottom: '40vh' },
        '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--velquist-accent)', borderLeftWidth: '2px' },
        '&.cm-focused': { outline: 'none' },
        '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
          backgroundColor: theme === 'dark' ? '#4a90d940' : '#2e6bbf30',
        },
        '.cm-gutters': {
          backgroundColor: 'var(--velquist-surface-0)',
          color: 'var(--velquist-text-muted)',
          border: 'none',
        },
        '.cm-lineNumbers .cm-gutterElement': { padding: '0 6px 0 12px', minWidth: '32px' },
        '.cm-activeLine': { backgroundColor: theme === 'dark' ? '#ffffff06' : '#0000000a' },
        '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--velquist-text-secondary)' },
        '.cm-foldPlaceholder': {
          backgroundColor: 'var(--velquist-surface-2)',
          border: 'none',
          color: 'var(--velquist-text-secondary)',
        },
        '.cm-tooltip': {
          backgroundColor: 'var(--velquist-surface-2)',
          border: '1px solid var(--velquist-border)',
          color: 'var(--velquist-text-primary)',
        },
        '.cm-tooltip-autocomplete > ul > li[aria-selected]': {
          backgroundColor: 'var(--velquist-accent-muted)',
          color: 'var(--velquist-text-primary)',
        },
        '.cm-panels': { backgroundColor: 'var(--velquist-surface-1)', color: 'var(--velquist-text-primary)' },
        '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--velquist-border)' },
        '.cm-textfield': {
          backgroundColor: 'var(--velquist-surface-0)',
          border: '1px solid var(--velquist-border)',
          borderRadius: '4px',
        },
        '.cm-button': {
          backgroundImage: 'none',
          backgroundColor: 'var(--velquist-surface-2)',
          border: '1px solid var(--velquist-border)',
          borderRadius: '4px',
        },
        '.cm-searchMatch': { backgroundColor: theme === 'dark' ? '#f0c24633' : '#c4900033' },
        '.cm-selectionMatch': { backgroundColor: theme === 'dark' ? '#ffffff14' : '#00000012' },
        '.cm-change-gutter': { width: '3px', marginRight: '2px' },
        '.cm-change-gutter .cm-gutterElement': { padding: '0' },
        '.cm-change-gutter .cm-change-deletedLine': { position: 'relative' },
        '.cm-change-added': { backgroundImage: lineBars(c.added) },
        '.cm-change-modified': { backgroundImage: lineBars('var(--velquist-accent)') },
        '.cm-change-deleted::after': {
          content: "''",
          position: 'absolute',
          left: '0',
          top: '-2px',
          width: '6px',
          height: '3px',
          backgroundColor: c.deleted,
          borderRadius: '1px',
        },
        '.cm-changed-added': { backgroundColor: c.addedBg },
        '.cm-changed-modified': { backgroundColor: c.modifiedBg },
      },
      { dark: theme === 'dark' },
    ),
    syntaxHighlight(theme),
  ]
}

export interface EditorCompartments {
  settings: Compartment
  theme: Compartment
  language: Compartment
}

export const newCompartments = (): EditorCompartments => ({
  settings: new Compartment(),
  theme: new Compartment(),
  language: new Compartment(),
})

export interface SetupOptions {
  compartments: EditorCompartments
  settings: EditorSettings
  theme: DiffTheme
  language: LanguageSupport | null
  onSave: () => void
  onChange: (view: EditorView) => void
}

export function editorExtensions(options: SetupOptions): Extension {
  const { compartments: c } = options
  return [
    // Ours first: Mod-D duplicates instead of selecting the next match.
    Prec.highest(
      keymap.of([
        { key: 'Mod-s', preventDefault: true, run: () => (options.onSave(), true) },
        { key: 'Mod-d', preventDefault: true, run: duplicateLine },
        { key: 'Tab', run: indentMore, shift: indentLess },
      ]),
    ),
    standardSetup(),
    EditorState.lineSeparator.of('\n'),
    changeGutter(),
    c.settings.of(settingsExtension(options.settings)),
    c.theme.of(themeExtension(options.theme)),
    c.language.of(options.language ?? []),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onChange(update.view)
    }),
  ]
}
