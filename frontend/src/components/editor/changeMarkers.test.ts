import { describe, expect, it } from 'vitest'
import { changeMarks, INDEX_COMPARE_ABOVE, lineOps, marksOfOps } from './changeMarkers'
import { textForSave } from './saveText'

const lines = (n: number, prefix = 'line') => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`)
const marks = (baseline: string | null, current: string) =>
  changeMarks(baseline, current).map((m) => `${m.line}:${m.kind}`)

describe('change marks of the own line diff', () => {
  it.each([
    ['an inserted line is added', 'a\nb\nc', 'a\nx\nb\nc', ['2:added']],
    ['an edited line is modified', 'a\nb\nc', 'a\nB\nc', ['2:modified']],
    ['a deleted line marks the line after it', 'a\nb\nc', 'a\nc', ['2:deleted']],
    ['two edited lines side by side', 'a\nb\nc\nd', 'a\nB\nC\nd', ['2:modified', '3:modified']],
    ['no meeting point: the rest is one replacement', 'a\nb\nc\nd\ne', 'a\nX\ne', ['2:modified', '3:modified']],
    ['a deletion at the end falls on a line that does not exist', 'a\nb', 'a', []],
    ['identical texts', 'a\nb', 'a\nb', []],
  ])('%s', (_, baseline, current, expected) => {
    expect(marks(baseline, current)).toEqual(expected)
  })

  it('a new file (empty baseline) is one empty line: a non-empty first line makes every line modified, an empty one leaves the rest added', () => {
    expect(marks('', 'a\nb')).toEqual(['1:modified', '2:modified'])
    expect(marks('', '\nb\nc')).toEqual(['2:added', '3:added'])
  })

  it('a replacement that removed more lines than it added marks the line after its new lines', () => {
    const ops = [
      { kind: 'equal', count: 1 },
      { kind: 'replace', oldCount: 3, newCount: 1 },
      { kind: 'equal', count: 2 },
    ] as const
    expect(marksOfOps(ops)).toEqual([
      { line: 2, kind: 'modified' },
      { line: 3, kind: 'deleted' },
    ])
  })

  it('without a baseline there are no marks', () => {
    expect(marks(null, 'a\nb')).toEqual([])
  })

  it('looks for the meeting point only 49 lines ahead: a block of 60 new lines turns the rest into one replacement', () => {
    const old = lines(5)
    const near = [...old.slice(0, 2), ...lines(49, 'new'), ...old.slice(2)]
    expect(lineOps(old, near)).toEqual([
      { kind: 'equal', count: 2 },
      { kind: 'insert', count: 49 },
      { kind: 'equal', count: 3 },
    ])
    const far = [...old.slice(0, 2), ...lines(60, 'new'), ...old.slice(2)]
    expect(lineOps(old, far)).toEqual([
      { kind: 'equal', count: 2 },
      { kind: 'replace', oldCount: 3, newCount: 63 },
    ])
    expect(changeMarks(old.join('\n'), far.join('\n')).every((m) => m.kind === 'modified')).toBe(true)
  })
})

describe('change marks past 10,000 lines', () => {
  it('compares lines at the same index: one line inserted at the top marks every line after it modified', () => {
    const old = lines(INDEX_COMPARE_ABOVE + 1)
    const current = ['inserted', ...old]
    const result = changeMarks(old.join('\n'), current.join('\n'))
    expect(result).toHaveLength(current.length)
    expect(result.at(-1)).toEqual({ line: current.length, kind: 'added' })
    expect(result.slice(0, -1).every((m) => m.kind === 'modified')).toBe(true)
  })

  it('gives nothing for lines beyond the end of the document, and uses the line diff up to 10,000 lines', () => {
    const old = lines(INDEX_COMPARE_ABOVE + 5)
    expect(changeMarks(old.join('\n'), old.slice(0, 10).join('\n'))).toEqual([])
    const small = lines(INDEX_COMPARE_ABOVE)
    expect(marks(small.join('\n'), ['inserted', ...small.slice(0, -1)].join('\n'))).toEqual(['1:added'])
  })
})

describe('the text a save writes', () => {
  it.each([
    [
      'trims and adds the final line feed',
      'a  \nb',
      { trimTrailingWhitespace: true, insertFinalNewline: true },
      'a\nb\n',
    ],
    [
      'drops carriage returns before line feeds when trimming',
      'a\r\nb\r\n',
      { trimTrailingWhitespace: true, insertFinalNewline: false },
      'a\nb\n',
    ],
    ['keeps them otherwise', 'a\r\nb', { trimTrailingWhitespace: false, insertFinalNewline: true }, 'a\r\nb\n'],
    ['adds no second line feed', 'a\n', { trimTrailingWhitespace: false, insertFinalNewline: true }, 'a\n'],
  ])('%s', (_, text, settings, expected) => {
    expect(textForSave(text, settings)).toBe(expected)
  })
})
