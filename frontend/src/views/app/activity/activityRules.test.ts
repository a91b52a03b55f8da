import { describe, expect, it } from 'vitest'
import type { ActivityEntry } from '../../../stores/workstreams/workstreamActivity'
import { digestText, listWorkstreams, relativeTime, shortAction, todayDigest } from './activityRules'

const at = (h: number, m: number) => new Date(2026, 11, 14, h, m).getTime()
const NOW = at(15, 0)

function entry(id: string, projectId: string, action: string, timestamp: number): ActivityEntry {
  return {
    id,
    workstreamId: `w-${projectId}`,
    projectId,
    projectName: projectId.toUpperCase(),
    agentCli: 'claude',
    action,
    timestamp,
  }
}

describe('listed workstreams', () => {
  it('orders by state priority, keeps the store order within one, and drops archived ones', () => {
    const all = [
      { id: 'p1', projectId: 'x', status: 'paused' },
      { id: 'a1', projectId: 'x', status: 'active' },
      { id: 'q', projectId: 'x', status: 'paused' }, // waiting for input: first
      { id: 'gone', projectId: 'x', status: 'archived' },
      { id: 'e', projectId: 'x', status: 'error' },
      { id: 'a2', projectId: 'x', status: 'active' },
      { id: 'odd', projectId: 'x', status: 'queued' },
      { id: 'c', projectId: 'x', status: 'complete' },
    ]
    const listed = listWorkstreams(all, (id) => id === 'q')
    expect(listed.map((l) => l.workstream.id)).toEqual(['q', 'e', 'c', 'a1', 'a2', 'p1', 'odd'])
    expect(listed[0]!.state).toMatchObject({ icon: '?', label: 'Waiting for input' })
    expect(listed.at(-1)!.state).toMatchObject({ icon: '○', label: 'queued' })
    // Rebuilt (as on every message of any chat), a workstream whose state did not change keeps the
    // same state object, so its card is not drawn again; one that changed gets its new state.
    const again = listWorkstreams(all, (id) => id === 'e')
    const stateOfId = (list: typeof listed, id: string) => list.find((l) => l.workstream.id === id)!.state
    for (const id of ['p1', 'a1', 'c', 'odd']) expect(stateOfId(again, id)).toBe(stateOfId(listed, id))
    expect(stateOfId(again, 'q')).toMatchObject({ label: 'Paused' })
    expect(stateOfId(again, 'e')).toMatchObject({ label: 'Waiting for input' })
  })
})

describe('relative time', () => {
  it.each([
    [59_999, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000 + 59_000, '59m ago'],
    [3_600_000, '1h ago'],
    [23 * 3_600_000 + 3_599_000, '23h ago'],
    [86_400_000 * 3, '3d ago'],
  ])('%d ms ago reads %s', (age, text) => {
    expect(relativeTime(NOW - age, NOW)).toBe(text)
  })
})

describe('today digest', () => {
  // Newest first, as the store keeps the log.
  const log = [
    entry('4', 'b', 'Merged', at(14, 30)),
    entry('3', 'a', 'Committed', at(13, 5)),
    entry('2', 'b', 'Started', at(9, 0)),
    entry('1', 'a', 'Started', at(8, 0)),
    entry('0', 'a', 'Before midnight', at(0, 0) - 1),
  ]

  it('groups today’s entries by project, newest group first, entries oldest first', () => {
    const groups = todayDigest(log, NOW)
    expect(groups.map((g) => [g.projectName, g.entries.map((e) => e.action)])).toEqual([
      ['B', ['Started', 'Merged']],
      ['A', ['Started', 'Committed']],
    ])
  })

  it('drops what was logged before midnight once the clock passes it', () => {
    expect(todayDigest([entry('x', 'a', 'Late', at(23, 59))], at(23, 59) + 60_000)).toHaveLength(0)
  })

  it('copies everything as a heading and one block per project, separated by blank lines', () => {
    const text = digestText(todayDigest(log, NOW), NOW, 'en-US')
    expect(text).toBe('Today (Dec 14, 2026)\n\nB\n- Started\n- Merged\n\nA\n- Started\n- Committed')
  })
})

describe('short action', () => {
  it.each([
    ['Write /home/a/shop/.velquist/worktrees/cart/src/a.ts', 'Write src/a.ts'],
    ['Edit /home/a/shop/README.md', 'Edit README.md'],
    ['Edit /home/a/other/x.ts', 'Edit /home/a/other/x.ts'],
    ['Completed', 'Completed'],
  ])('%s shows as "%s"', (action, shown) => {
    expect(shortAction(action, ['/home/a/shop', '/home/a/shop/.velquist/worktrees/cart', undefined])).toBe(shown)
  })
})
