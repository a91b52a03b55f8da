import { describe, expect, it } from 'vitest'
import { followSelection, type ChangeLists } from './changeRows'

const f = (path: string) => ({ path, status: 'modified' as const })
const lists = (over: Partial<ChangeLists>): ChangeLists => ({
  unstaged: [],
  staged: [],
  commits: [],
  againstBase: [],
  ...over,
})

describe('the diff pane follows the selected file', () => {
  it.each([
    ['still unstaged', lists({ unstaged: [f('a.ts')] }), 'unstaged', 'unstaged'],
    ['staged by "+ All"', lists({ staged: [f('a.ts')] }), 'unstaged', 'staged'],
    ['partly staged keeps its mode', lists({ unstaged: [f('a.ts')], staged: [f('a.ts')] }), 'unstaged', 'unstaged'],
    [
      'committed by a checkpoint',
      lists({ againstBase: [f('a.ts')], commits: [{ hash: 'abc' }] }),
      'unstaged',
      'against_base',
    ],
    ['committed from the index', lists({ againstBase: [f('a.ts')] }), 'staged', 'against_base'],
    ['unstaged again', lists({ unstaged: [f('a.ts')], againstBase: [f('a.ts')] }), 'staged', 'unstaged'],
    ['merged away', lists({ unstaged: [f('b.ts')] }), 'against_base', null],
    ['committed and merged', lists({}), 'staged', null],
    ['its commit still listed', lists({ commits: [{ hash: 'abc' }] }), 'commit:abc', 'commit:abc'],
    ['its commit gone', lists({ commits: [{ hash: 'def' }], againstBase: [f('a.ts')] }), 'commit:abc', null],
  ])('%s', (_, now, mode, expected) => {
    expect(followSelection(now, 'a.ts', mode)).toBe(expected)
  })
})
