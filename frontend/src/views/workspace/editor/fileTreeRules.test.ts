import { describe, expect, it } from 'vitest'
import { buildFileTree, changedFileMap, highlightHit, quickMatches, type FileTreeNode } from './fileTreeRules'

const shape = (nodes: FileTreeNode[]): unknown[] =>
  nodes.map((n) => (n.isDir ? { [n.path]: shape(n.children) } : n.path))

describe('the file tree', () => {
  it('puts folders before files in every folder, ordered by name', () => {
    expect(shape(buildFileTree(['src/a.ts', 'src/lib/b.ts', 'README.md']))).toEqual([
      { src: [{ 'src/lib': ['src/lib/b.ts'] }, 'src/a.ts'] },
      'README.md',
    ])
    expect(shape(buildFileTree(['b.txt', 'A.txt', 'z/x', 'file10', 'file9']))).toEqual([
      { z: ['z/x'] },
      'A.txt',
      'b.txt',
      'file9',
      'file10',
    ])
  })
})

describe('quick file search', () => {
  const files = ['README.md', 'src/readme.ts', 'src/app.ts', ...Array.from({ length: 60 }, (_, i) => `gen/f${i}.ts`)]
  it('matches the path case-insensitively, in list order, at most 50', () => {
    expect(quickMatches(files, 'READ')).toEqual(['README.md', 'src/readme.ts'])
    expect(quickMatches(files, 'p')).toEqual(['src/app.ts'])
    expect(quickMatches(files, 'gen/')).toHaveLength(50)
    expect(quickMatches(files, '')).toEqual([])
  })
})

describe('search hit text', () => {
  it.each([
    [
      'marks every case-insensitive occurrence of the trimmed line',
      '  const Foo = foo()  ',
      'foo',
      'const <mark>Foo</mark> = <mark>foo</mark>()',
    ],
    ['escapes markup before it is shown', '<b>a & b</b>', 'a & b', '&lt;b&gt;<mark>a &amp; b</mark>&lt;/b&gt;'],
    ['takes the query literally', 'x.*y and x.*y', '.*', 'x<mark>.*</mark>y and x<mark>.*</mark>y'],
    ['never marks inside an escape', 'a & b', 'amp', 'a &amp; b'],
  ])('%s', (_, text, query, html) => {
    expect(highlightHit(text, query)).toBe(html)
  })
})

describe('changed files', () => {
  it('takes unstaged first, then staged, then against the base', () => {
    const changes = {
      defaultBranch: 'main',
      unstaged: [{ path: 'a', status: 'modified' }],
      staged: [
        { path: 'a', status: 'added' },
        { path: 'b', status: 'added' },
      ],
      againstBase: [
        { path: 'b', status: 'renamed' },
        { path: 'c', status: 'deleted' },
      ],
      commits: [],
      ahead: 0,
      behind: 0,
      conflicted: [],
      rebase: null,
    }
    expect(changedFileMap(changes)).toEqual({ a: 'modified', b: 'added', c: 'deleted' })
  })
})
