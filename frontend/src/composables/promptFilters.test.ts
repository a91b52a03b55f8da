import { describe, expect, it } from 'vitest'
import type { SlashCommand } from '../shell/answers'
import { BUILT_IN_PROVIDERS, mentionIndex, type AtProvider } from './useMentions'
import { NATIVE_COMMANDS, slashIndex } from './useSlashCommands'

const files = Array.from({ length: 40 }, (_, i) => (i % 2 ? `src/Web/page${i}.ts` : `lib/util${i}.py`))
const editorExtras: AtProvider[] = [
  { name: '@selection', description: 'Current code selection', icon: 'sel' },
  { name: '@errors', description: 'Lint errors in current file', icon: 'err' },
]

describe('the mention filter', () => {
  it('lists every context entry, then files up to 20 items, for an empty query', () => {
    const results = mentionIndex(BUILT_IN_PROVIDERS, files)('')
    expect(results.slice(0, 3)).toEqual(['@folder', '@web', '@git'])
    expect(results.slice(3)).toEqual(files.slice(0, 17))
    const withExtras = mentionIndex([...BUILT_IN_PROVIDERS, ...editorExtras], files)('')
    expect(withExtras).toHaveLength(20)
    expect(withExtras.slice(3, 5)).toEqual(['@selection', '@errors'])
  })

  it('puts entries whose name starts with the query first, then files containing it in any case', () => {
    const results = mentionIndex(BUILT_IN_PROVIDERS, files)('we')
    expect(results[0]).toBe('@web')
    expect(results).toHaveLength(20)
    expect(results.slice(1).every((f) => f.toLowerCase().includes('we'))).toBe(true)
    // "g" starts "@git" only; "eb" is inside "@web" but an entry must start with the query.
    expect(mentionIndex(BUILT_IN_PROVIDERS, ['a/big.ts', 'plain.ts', 'G.md'])('g')).toEqual([
      '@git',
      'a/big.ts',
      'G.md',
    ])
    expect(mentionIndex(BUILT_IN_PROVIDERS, [])('eb')).toEqual([])
  })

  it('keeps the listed order and finds nothing for a query no path holds', () => {
    const index = mentionIndex(BUILT_IN_PROVIDERS, ['b/x.ts', 'a/x.ts'])
    expect(index('x.')).toEqual(['b/x.ts', 'a/x.ts'])
    expect(index('zzz')).toEqual([])
  })
})

describe('the slash filter', () => {
  const discovered: SlashCommand[] = [
    {
      name: 'review',
      source: 'claude',
      description: 'Careful CHECK of the diff',
      template: 'Review $ARGUMENTS',
      hasArgs: true,
    },
    { name: 'status', source: 'velquist', description: 'Project status board', template: 'Board', hasArgs: false },
    { name: 'deploy', source: 'claude', description: '', template: 'Deploy', hasArgs: false },
  ]
  const filter = slashIndex([...NATIVE_COMMANDS, ...discovered])

  it.each([
    ['', ['checkpoint', 'status', 'diff', 'review', 'status', 'deploy']],
    ['CHECK', ['checkpoint', 'review']],
    ['sta', ['checkpoint', 'status', 'status']],
    ['dep', ['deploy']],
    ['nothing', []],
  ])('%j lists %j', (query, names) => {
    expect(filter(query).map((c) => c.name)).toEqual(names)
  })
})
