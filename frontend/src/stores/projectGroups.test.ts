import { describe, expect, it } from 'vitest'
import { sqliteShellPerTest, type SqliteShell } from '../shell/testing/sqliteShell'
import { dropPositionFor, planGroupDrop, planProjectDrop, type DropTarget } from '../views/app/projects/projectDrop'
import { freshStores } from './testing/storeHarness'

let shell: SqliteShell
sqliteShellPerTest((installed) => (shell = installed))

/** Projects a..e; group G holds A, B, C in that order, group H holds D; E is ungrouped. */
async function arranged() {
  for (const id of ['a', 'b', 'c', 'd', 'e']) {
    shell.query('INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)', [
      id,
      id.toUpperCase(),
      `/r/${id}`,
    ])
  }
  shell.query("INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('G', 'G', 0, 1, 1)")
  shell.query("INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ('H', 'H', 1, 1, 1)")
  for (const [group, project, order] of [
    ['G', 'a', 0],
    ['G', 'b', 1],
    ['G', 'c', 2],
    ['H', 'd', 0],
  ] as const) {
    shell.query('INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ($1, $2, $3)', [
      group,
      project,
      order,
    ])
  }
  const stores = await freshStores()
  await Promise.all([stores.projects.load(), stores.groups.load()])
  return stores
}

type Stores = Awaited<ReturnType<typeof arranged>>
const layoutOf = ({ groups }: Stores) => ({
  G: groups.getProjectsInGroup('G').map((p) => p.id),
  H: groups.getProjectsInGroup('H').map((p) => p.id),
  ungrouped: groups.getUngroupedProjects().map((p) => p.id),
})

async function dropProject(stores: Stores, projectId: string, target: DropTarget) {
  const move = planProjectDrop(projectId, target, {
    groupOf: (id) => stores.groups.getGroupForProject(id),
    membersOf: (id) => stores.groups.getProjectsInGroup(id).map((p) => p.id),
  })
  await stores.groups.moveProject(projectId, move.groupId, move.index)
}

describe('dropping a project', () => {
  it.each([
    ['A after B', 'a', { kind: 'project', id: 'b', position: 'after' }, { G: ['b', 'a', 'c'] }],
    ['C before A', 'c', { kind: 'project', id: 'a', position: 'before' }, { G: ['c', 'a', 'b'] }],
    ['A after C (down inside its group)', 'a', { kind: 'project', id: 'c', position: 'after' }, { G: ['b', 'c', 'a'] }],
    [
      'E on the middle of G: last',
      'e',
      { kind: 'group', id: 'G', position: 'on' },
      { G: ['a', 'b', 'c', 'e'], ungrouped: [] },
    ],
    ['E on the bottom of G: first', 'e', { kind: 'group', id: 'G', position: 'after' }, { G: ['e', 'a', 'b', 'c'] }],
    [
      'B on the top of G: ungrouped',
      'b',
      { kind: 'group', id: 'G', position: 'before' },
      { G: ['a', 'c'], ungrouped: ['b', 'e'] },
    ],
    [
      'D before B: moves groups',
      'd',
      { kind: 'project', id: 'b', position: 'before' },
      { G: ['a', 'd', 'b', 'c'], H: [] },
    ],
    [
      'A beside the ungrouped E: ungrouped',
      'a',
      { kind: 'project', id: 'e', position: 'after' },
      { G: ['b', 'c'], ungrouped: ['a', 'e'] },
    ],
    ['A on its own group: last of it', 'a', { kind: 'group', id: 'G', position: 'on' }, { G: ['b', 'c', 'a'] }],
  ] as const)('%s', async (_, projectId, target, expected) => {
    const stores = await arranged()
    await dropProject(stores, projectId, target)
    expect(layoutOf(stores)).toMatchObject(expected)
    // A project is never in two groups.
    expect(shell.query('SELECT project_id FROM project_group_members GROUP BY project_id HAVING COUNT(*) > 1')).toEqual(
      [],
    )
  })

  it.each([
    ['project', 'group', 0.2, 'before'],
    ['project', 'group', 0.5, 'on'],
    ['project', 'group', 0.8, 'after'],
    ['project', 'project', 0.49, 'before'],
    ['project', 'project', 0.5, 'after'],
    ['group', 'group', 0.1, 'before'],
    ['group', 'group', 0.9, 'after'],
    ['group', 'project', 0.5, null],
  ] as const)('a %s over a %s at %s lands %s', (dragged, target, r, position) => {
    expect(dropPositionFor(dragged, target, r)).toBe(position)
  })
})

describe('groups', () => {
  it('a new group gets sort order 0 when first, otherwise one more than the largest', async () => {
    const { groups } = await freshStores()
    const first = await groups.createGroup('New Group')
    shell.query('UPDATE project_groups SET sort_order = 7 WHERE id = $1', [first])
    await groups.createGroup('Second')
    expect(shell.query('SELECT name, sort_order FROM project_groups ORDER BY sort_order')).toEqual([
      { name: 'New Group', sort_order: 7 },
      { name: 'Second', sort_order: 8 },
    ])
  })

  it('deleting a group keeps its projects, now ungrouped', async () => {
    const stores = await arranged()
    await stores.groups.deleteGroup('G')
    expect(stores.groups.groups.map((g) => g.id)).toEqual(['H'])
    expect(layoutOf(stores).ungrouped).toEqual(['a', 'b', 'c', 'e'])
  })

  it('dropping a group before or after another reorders all groups', async () => {
    const stores = await arranged()
    await stores.groups.createGroup('I')
    const ids = stores.groups.groups.map((g) => g.id)
    const third = ids[2]!
    await stores.groups.reorderGroups(planGroupDrop(ids, third, { kind: 'group', id: 'G', position: 'before' }))
    expect(stores.groups.groups.map((g) => g.id)).toEqual([third, 'G', 'H'])
    await stores.groups.reorderGroups(
      planGroupDrop(
        stores.groups.groups.map((g) => g.id),
        third,
        { kind: 'group', id: 'H', position: 'after' },
      ),
    )
    expect(stores.groups.groups.map((g) => g.id)).toEqual(['G', 'H', third])
  })

  it('renames and reorders projects inside a group', async () => {
    const stores = await arranged()
    await stores.groups.renameGroup('G', 'Shops')
    await stores.groups.reorderProjectsInGroup('G', ['c', 'b', 'a'])
    expect(stores.groups.groups[0]?.name).toBe('Shops')
    expect(layoutOf(stores).G).toEqual(['c', 'b', 'a'])
  })
})
