import { describe, expect, it } from 'vitest'
import { catchUpText } from './useChangesPanel'
import {
  branchOnlyCommits,
  forkCommitOf,
  historyConflictRequest,
  namesDefault,
  pathParts,
  relativeTime,
  shownPath,
} from './gitRules'

describe('file rows', () => {
  it.each([
    ['a/b/c/d.txt', 'd.txt', 'c/d.txt'],
    ['a/d.txt', 'd.txt', 'a/d.txt'],
    ['README.md', 'README.md', 'README.md'],
  ])('%s shows %s over %s', (path, name, location) => {
    expect(pathParts(path)).toEqual({ name, location })
  })
})

describe('refs of the default branch', () => {
  it.each([
    ['HEAD -> main', true],
    ['origin/main', true],
    ['HEAD -> origin/main', true],
    ['upstream/main', true],
    ['origin/main-old', false],
    ['mainline', false],
    ['velquist/main-fix', false],
  ])('%s names main: %s', (ref, names) => {
    expect(namesDefault(ref, 'main')).toBe(names)
  })

  const c = (hash: string, refs: string[] = []) => ({ hash, refs })
  it('the fork point is the oldest commit carrying a default-branch ref, else the oldest commit', () => {
    expect(
      forkCommitOf([c('3', ['HEAD -> velquist/x']), c('2', ['main']), c('1', ['origin/main'])], 'main')?.hash,
    ).toBe('1')
    expect(forkCommitOf([c('3'), c('2'), c('1')], 'main')?.hash).toBe('1')
    expect(forkCommitOf([], 'main')).toBeNull()
  })

  it('a branch whose commits are all on main draws none', () => {
    expect(branchOnlyCommits([c('2', ['HEAD -> main']), c('1', ['origin/main'])], 'main')).toEqual([])
  })

  it('the fork point is not drawn as a checkpoint when main has moved on and no ref marks it', () => {
    const drawn = branchOnlyCommits([c('3', ['HEAD -> velquist/x']), c('2'), c('1')], 'main')
    expect(drawn.map((x) => x.hash)).toEqual(['3', '2'])
  })
})

it.each([
  [30, 'just now'],
  [59, 'just now'],
  [60, '1m ago'],
  [3599, '59m ago'],
  [3600, '1h ago'],
  [86399, '23h ago'],
  [86400 * 3, '3d ago'],
])('a commit %i s old reads %s', (age, text) => {
  expect(relativeTime(1_000_000 - age, 1_000_000_000)).toBe(text)
})

describe('catching up with main', () => {
  it.each([
    [3, { success: true, message: '', conflictFiles: [] }, 'success', 'Pulled in 3 updates from main'],
    [1, { success: true, message: '', conflictFiles: [] }, 'success', 'Pulled in 1 update from main'],
    [0, { success: true, message: '', conflictFiles: [] }, 'success', 'Already up to date'],
    [2, { success: false, message: 'x', conflictFiles: ['a.ts'] }, 'conflict', '1 file need manual fixes'],
    [2, { success: false, message: 'x', conflictFiles: ['a.ts', 'b.ts'] }, 'conflict', '2 files need manual fixes'],
    [2, { success: false, message: '', conflictFiles: [] }, 'error', 'Update failed'],
    [2, null, 'error', 'Could not update — check your connection'],
  ])('%i behind, %j -> %s %s', (behind, result, kind, message) => {
    expect(catchUpText(behind, result)).toEqual({ kind, message })
  })
})

describe('shownPath', () => {
  it('shows each byte the back end carried as NUL and two hex digits as \\xNN, and leaves other names alone', () => {
    expect(shownPath('bad\u0000ff\u0000feutf8.txt')).toBe('bad\\xff\\xfeutf8.txt')
    expect(shownPath('src/été "1".txt')).toBe('src/été "1".txt')
  })
})

describe('"Ask agent to fix"', () => {
  it("lists the branch's own commits, not the main commit it forked from", () => {
    const history = {
      defaultBranch: 'master',
      commits: [
        { hash: 'b2'.padEnd(40, '0'), message: 'Add the cart', refs: ['HEAD -> velquist/task-1'] },
        { hash: 'b1'.padEnd(40, '0'), message: 'Checkpoint', refs: [] },
        { hash: '421370f'.padEnd(40, '0'), message: "Merge branch 'velquist/task-0'", refs: ['master'] },
      ],
    }
    const text = historyConflictRequest(['src/cart.ts'], history)
    const listed = text.split("Here's what this branch's commits did:\n")[1]!.split('\n\n')[0]
    expect(listed!.split('\n')).toEqual(['- b200000 Add the cart', '- b100000 Checkpoint'])
    expect(text).toContain('- src/cart.ts')
  })
})
