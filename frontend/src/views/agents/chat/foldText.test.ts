import { describe, expect, it } from 'vitest'
import { foldText } from './foldText'

const lines = (n: number, width = 5) => Array.from({ length: n }, (_, i) => String(i + 1).padEnd(width, '.')).join('\n')

describe('foldText', () => {
  it.each([
    ['a short text', 'fix the tests', false, 1],
    ['twenty lines', lines(20), false, 20],
    ['twenty-one lines', lines(21), true, 21],
    ['one enormous line', 'x'.repeat(10_000), true, 1],
  ])('%s', (_, text, folded, count) => {
    const fold = foldText(text)
    expect(fold).toMatchObject({ folded, lines: count })
    if (!folded) expect(fold.head).toBe(text)
  })

  it('keeps the first twelve lines, and no more than 2,000 characters of them', () => {
    expect(foldText(lines(21)).head).toBe(lines(12))
    const wide = foldText(lines(30, 400)).head
    expect(wide).toHaveLength(2001)
    expect(wide.endsWith('…')).toBe(true)
    expect(foldText('x'.repeat(10_000)).head).toBe(`${'x'.repeat(2000)}…`)
  })
})
