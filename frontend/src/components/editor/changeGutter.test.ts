import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { afterEach, describe, expect, it } from 'vitest'
import { changeGutter, setBaseline } from './changeGutter'

let view: EditorView | null = null
afterEach(() => {
  view?.destroy()
  view = null
})

/** The change column's drawn marks, top to bottom: their classes and the number of lines each covers. */
function column(baseline: string, text: string) {
  const parent = document.createElement('div')
  document.body.append(parent)
  view = new EditorView({ parent, state: EditorState.create({ doc: text, extensions: changeGutter() }) })
  view.dispatch({ effects: setBaseline.of(baseline) })
  const lineHeight = view.viewportLineBlocks[0]!.height
  return [...parent.querySelectorAll<HTMLElement>('.cm-change-gutter .cm-gutterElement > div')].map((bar) => ({
    kinds: bar.className,
    lines: bar.style.height ? Math.round(parseFloat(bar.style.height) / lineHeight) : 0,
  }))
}

describe('the change column', () => {
  it('draws one bar per run of neighbouring lines of one kind, and a deletion on its own line', () => {
    const old = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].join('\n')
    // b and c edited, x and y added after d, f deleted.
    const now = ['a', 'B', 'C', 'd', 'x', 'y', 'e', 'g', 'h'].join('\n')
    expect(column(old, now)).toEqual([
      { kinds: 'cm-change-modified', lines: 2 },
      { kinds: 'cm-change-added', lines: 2 },
      { kinds: 'cm-change-deleted', lines: 0 },
    ])
  })

  it('past 10,000 lines draws the lines on screen that differ at their index as one bar', () => {
    const old = Array.from({ length: 10_001 }, (_, i) => `line ${i}`)
    const drawn = column(old.join('\n'), ['inserted', ...old].join('\n'))
    expect(drawn).toHaveLength(1)
    expect(drawn[0]!.kinds).toBe('cm-change-modified')
    expect(drawn[0]!.lines).toBe(view!.viewportLineBlocks.length)
  })

  it('draws nothing for an unchanged file', () => {
    expect(column('a\nb', 'a\nb')).toEqual([])
  })
})
