// The diff's look in both themes: surfaces and text from the app's palette variables, syntax and
// change colours chosen per theme so either reads well.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { EditorView } from '@codemirror/view'
import { tags as t } from '@lezer/highlight'
import type { Extension } from '@codemirror/state'

export type DiffTheme = 'dark' | 'light'

const SYNTAX: Record<DiffTheme, Record<string, string>> = {
  dark: {
    keyword: '#c792ea',
    string: '#a5d6a7',
    number: '#f78c6c',
    comment: '#6b7280',
    type: '#82aaff',
    fn: '#82b1ff',
    tag: '#f07178',
    attr: '#ffcb6b',
  },
  light: {
    keyword: '#8839ef',
    string: '#2e7d32',
    number: '#c2410c',
    comment: '#8a8f98',
    type: '#1e66f5',
    fn: '#1d4ed8',
    tag: '#d20f39',
    attr: '#a16207',
  },
}

const CHANGE: Record<
  DiffTheme,
  { added: string; addedText: string; removed: string; removedText: string; marker: { add: string; del: string } }
> = {
  dark: {
    added: '#3dd68c1c',
    addedText: '#3dd68c40',
    removed: '#f071711f',
    removedText: '#f0717147',
    marker: { add: '#3dd68c', del: '#f07171' },
  },
  light: {
    added: '#0a8a5c14',
    addedText: '#0a8a5c33',
    removed: '#d9363614',
    removedText: '#d9363633',
    marker: { add: '#0a8a5c', del: '#d93636' },
  },
}

/** Syntax colours of either theme; the code editor uses the same ones. */
export function syntaxHighlight(theme: DiffTheme): Extension {
  const c = SYNTAX[theme]
  return syntaxHighlighting(
    HighlightStyle.define([
      { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword], color: c.keyword },
      { tag: [t.string, t.special(t.string), t.regexp], color: c.string },
      { tag: [t.number, t.bool, t.null, t.atom], color: c.number },
      { tag: [t.comment, t.lineComment, t.blockComment], color: c.comment, fontStyle: 'italic' },
      { tag: [t.typeName, t.className, t.namespace], color: c.type },
      { tag: [t.function(t.variableName), t.function(t.propertyName)], color: c.fn },
      { tag: [t.tagName, t.heading], color: c.tag, fontWeight: '600' },
      { tag: [t.attributeName, t.propertyName], color: c.attr },
    ]),
  )
}

export function diffTheme(theme: DiffTheme): Extension {
  const ch = CHANGE[theme]
  // The +/- sits in the line's left padding, 3px in of its 16: taken out of the flow where the
  // text starts and moved back by a margin, so the line itself needs no positioning (a positioned
  // line is one more layer for the browser to sort on every scrolled frame) and never wraps
  // differently for it.
  const marker = (content: string, colour: string) => ({
    content: `'${content}'`,
    position: 'absolute',
    marginLeft: '-13px',
    color: colour,
  })
  return [
    EditorView.theme(
      {
        '&': {
          backgroundColor: 'var(--velquist-surface-0)',
          color: 'var(--velquist-text-primary)',
          fontSize: '11px',
          borderRadius: '0',
        },
        '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
        '.cm-gutters': {
          backgroundColor: 'var(--velquist-surface-1)',
          color: 'var(--velquist-text-muted)',
          borderRight: '1px solid var(--velquist-border)',
        },
        '.cm-line': { paddingLeft: '16px' },
        // The new side (and the unified view, which is the new text) gains lines; the old side and
        // the removed chunks shown between new lines lose them.
        '&.cm-merge-b .cm-changedLine': { backgroundColor: `${ch.added} !important` },
        '&.cm-merge-b .cm-changedText': { background: `${ch.addedText} !important` },
        '&.cm-merge-a .cm-changedLine, .cm-deletedChunk': { backgroundColor: `${ch.removed} !important` },
        '&.cm-merge-a .cm-changedText, .cm-deletedChunk .cm-deletedText': {
          background: `${ch.removedText} !important`,
        },
        '.cm-deletedChunk': { paddingLeft: '0' },
        '.cm-deletedChunk > .cm-deletedLine': { paddingLeft: '16px', paddingRight: '2px' },
        '.cm-insertedLine, .cm-deletedLine, .cm-deletedLine del': { textDecoration: 'none' },
        '&.cm-merge-b .cm-changedLine::before': marker('+', ch.marker.add),
        '&.cm-merge-a .cm-changedLine::before, .cm-deletedChunk > .cm-deletedLine::before': marker('-', ch.marker.del),
        '.cm-changeGutter': { width: '3px', paddingLeft: '0' },
        '&.cm-merge-b .cm-changedLineGutter': { background: ch.marker.add },
        '&.cm-merge-a .cm-changedLineGutter, .cm-deletedLineGutter': { background: ch.marker.del },
        '.cm-collapsedLines': {
          background: 'var(--velquist-surface-2)',
          color: 'var(--velquist-text-secondary)',
          padding: '2px 12px',
          fontFamily: 'var(--font-sans)',
          cursor: 'pointer',
        },
        '.cm-collapsedLines:before, .cm-collapsedLines:after': { display: 'none' },
        '&.cm-focused': { outline: 'none' },
        '.cm-cursor': { display: 'none' },
        '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'transparent' },
      },
      { dark: theme === 'dark' },
    ),
    syntaxHighlight(theme),
  ]
}
