import { Chunk } from '@codemirror/merge'
import { Text } from '@codemirror/state'
import { describe, expect, it } from 'vitest'
import { lineDiff } from './lineDiff'

/** `a` with the changes applied, taking the inserted text from `b`. */
function apply(a: string, b: string, changes: ReturnType<typeof lineDiff>): string {
  let out = ''
  let at = 0
  for (const c of changes) {
    expect(c.fromA).toBeGreaterThanOrEqual(at)
    out += a.slice(at, c.fromA) + b.slice(c.fromB, c.toB)
    at = c.toA
  }
  return out + a.slice(at)
}

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join('\n') + '\n'

describe('lineDiff', () => {
  it.each([
    ['identical', 'a\nb\n', 'a\nb\n'],
    ['both empty', '', ''],
    ['from nothing', '', 'a\nb\n'],
    ['to nothing', 'a\nb\n', ''],
    ['a line inserted', 'a\nc\n', 'a\nb\nc\n'],
    ['a line removed', 'a\nb\nc\n', 'a\nc\n'],
    ['a word changed', 'let x = 1\nlet y = 2\n', 'let x = 1\nlet y = 3\n'],
    ['a last line without a break gains one', 'a\nb', 'a\nb\n'],
    ['text appended to a last line without a break', 'a\nb', 'a\nb\nc'],
    ['repeated lines moved around', '}\n}\nx\n}\ny\n', 'x\n}\n}\ny\n}\n'],
    ['blocks swapped', 'one\ntwo\nthree\nfour\n', 'three\nfour\none\ntwo\n'],
    ['CRLF line ends', 'a\r\nb\r\n', 'a\r\nc\r\nb\r\n'],
  ])('%s: the changes turn the old text into the new', (_, a, b) => {
    const changes = lineDiff(a, b)
    expect(apply(a, b, changes)).toBe(b)
    if (a === b) expect(changes).toEqual([])
  })

  it('rebuilds the new text for random edits of a text with many repeated lines', () => {
    let seed = 7
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n)
    const vocabulary = ['{', '}', '', 'return x', 'x++', 'call()', 'const a = 1']
    for (let round = 0; round < 50; round++) {
      const a = Array.from({ length: 30 + random(30) }, () => vocabulary[random(vocabulary.length)]!)
      const b = [...a]
      for (let edit = 0; edit < 8; edit++) {
        const at = random(b.length + 1)
        const kind = random(3)
        if (kind === 0) b.splice(at, 0, vocabulary[random(vocabulary.length)]!)
        else if (kind === 1) b.splice(at, 1)
        else b[at] = `changed ${round} ${edit}`
      }
      const [ta, tb] = [a.join('\n'), b.join('\n')]
      expect(apply(ta, tb, lineDiff(ta, tb))).toBe(tb)
    }
  })

  it('keeps a change every few lines of a 10,000-line file as separate chunks', () => {
    const row = (i: number) => `export const value${i} = compute(${i}) // entry ${i}`
    const a = lines(10_000, row)
    const b = lines(10_000, (i) => (i % 7 === 0 ? `${row(i)} + changed` : row(i)))
    const chunks = Chunk.build(Text.of(a.split('\n')), Text.of(b.split('\n')), { override: lineDiff })
    expect(chunks).toHaveLength(Math.ceil(10_000 / 7))
    // Each chunk marks only the added text, not its whole line.
    expect(chunks[1]!.changes).toHaveLength(1)
    const c = chunks[1]!.changes[0]!
    expect(b.slice(chunks[1]!.fromB + c.fromB, chunks[1]!.fromB + c.toB)).toBe(' + changed')
  })
})
