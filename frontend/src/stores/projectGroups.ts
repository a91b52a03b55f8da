// Project groups and their ordered memberships: rows of `project_groups` and
// `project_group_members`, reloaded whole after every write. A project is in at most one group.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { getDatabase, type Row } from '../shell/database'
import { newId, nowMs } from '../shell/ids'
import { optionalText } from '../shell/rows'
import { useProjectsStore, type Project } from './projects'

export interface ProjectGroup {
  id: string
  name: string
  description?: string
  color: string | null
  sortOrder: number
}

export interface GroupMembership {
  group_id: string
  project_id: string
  sort_order: number
}

export function groupFromRow(row: Row): ProjectGroup {
  return {
    id: String(row.id),
    name: String(row.name ?? ''),
    description: optionalText(row.description),
    color: optionalText(row.color) ?? null,
    sortOrder: Number(row.sort_order ?? 0),
  }
}

const membershipFromRow = (row: Row): GroupMembership => ({
  group_id: String(row.group_id),
  project_id: String(row.project_id),
  sort_order: Number(row.sort_order ?? 0),
})

/** The member list after moving `projectId` to `index` (clamped to the end). */
export function placeInList(memberIds: string[], projectId: string, index: number): string[] {
  const others = memberIds.filter((id) => id !== projectId)
  const at = Math.max(0, Math.min(index, others.length))
  return [...others.slice(0, at), projectId, ...others.slice(at)]
}

export const useProjectGroupsStore = defineStore('projectGroups', () => {
  const projectsStore = useProjectsStore()
  const groups = ref<ProjectGroup[]>([])
  const memberships = ref<GroupMembership[]>([])
  const membershipMap = computed(() => new Map(memberships.value.map((m) => [m.project_id, m.group_id])))

  async function load(): Promise<void> {
    const db = await getDatabase()
    const groupRows = await db.select('SELECT * FROM project_groups ORDER BY sort_order ASC, name ASC')
    const memberRows = await db.select('SELECT * FROM project_group_members ORDER BY sort_order ASC')
    groups.value = groupRows.map(groupFromRow)
    memberships.value = memberRows.map(membershipFromRow)
  }

  function getProjectsInGroup(groupId: string): Project[] {
    const byId = new Map(projectsStore.projects.map((p) => [p.id, p]))
    return memberships.value
      .filter((m) => m.group_id === groupId)
      .sort((a, b) => a.sort_order - b.sort_order)
      .flatMap((m) => byId.get(m.project_id) ?? [])
  }

  function getUngroupedProjects(): Project[] {
    return projectsStore.projects.filter((p) => !membershipMap.value.has(p.id))
  }

  function getGroupForProject(projectId: string): string | null {
    return membershipMap.value.get(projectId) ?? null
  }

  async function createGroup(name: string): Promise<string> {
    const db = await getDatabase()
    const maxQuery = 'SELECT MAX(sort_order) as max_order FROM project_groups'
    const [top] = await db.select<{ max_order: number | null }>(maxQuery)
    const maxOrder = top?.max_order
    const sortOrder = typeof maxOrder === 'number' ? maxOrder + 1 : 0
    const id = newId()
    const now = nowMs()
    await db.execute(
      'INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)',
      [id, name, sortOrder, now, now],
    )
    await load()
    return id
  }

  async function renameGroup(id: string, name: string): Promise<void> {
    const db = await getDatabase()
    await db.execute('UPDATE project_groups SET name = $1, updated_at = $2 WHERE id = $3', [name, nowMs(), id])
    await load()
  }

  async function deleteGroup(id: string): Promise<void> {
    const db = await getDatabase()
    await db.execute('DELETE FROM project_groups WHERE id = $1', [id])
    await load()
  }

  async function moveProject(projectId: string, groupId: string | null, index: number): Promise<void> {
    const db = await getDatabase()
    await db.execute('DELETE FROM project_group_members WHERE project_id = $1', [projectId])
    if (groupId !== null) {
      const rows = await db.select('SELECT * FROM project_group_members WHERE group_id = $1 ORDER BY sort_order ASC', [
        groupId,
      ])
      const order = placeInList(rows.map((r) => String(r.project_id)), projectId, index)
      for (const [position, id] of order.entries()) {
        if (id === projectId) {
          await db.execute('INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ($1, $2, $3)', [
            groupId,
            projectId,
            position,
          ])
        } else {
          await db.execute('UPDATE project_group_members SET sort_order = $1 WHERE group_id = $2 AND project_id = $3', [
            position,
            groupId,
            id,
          ])
        }
      }
    }
    await load()
  }

  async function reorderGroups(ids: string[]): Promise<void> {
    const db = await getDatabase()
    const now = nowMs()
    for (const [position, id] of ids.entries()) {
      await db.execute('UPDATE project_groups SET sort_order = $1, updated_at = $2 WHERE id = $3', [position, now, id])
    }
    await load()
  }

  async function reorderProjectsInGroup(groupId: string, ids: string[]): Promise<void> {
    const db = await getDatabase()
    for (const [position, id] of ids.entries()) {
      await db.execute('UPDATE project_group_members SET sort_order = $1 WHERE group_id = $2 AND project_id = $3', [
        position,
        groupId,
        id,
      ])
    }
    await load()
  }

  return {
    groups,
    memberships,
    membershipMap,
    load,
    getProjectsInGroup,
    getUngroupedProjects,
    getGroupForProject,
    createGroup,
    renameGroup,
    deleteGroup,
    moveProject,
    reorderGroups,
    reorderProjectsInGroup,
  }
})
