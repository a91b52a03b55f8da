// The table `project_group_members`: which group holds a project, and where in it.
import { getDatabase, type Row } from '../database'

export interface GroupMembership {
  group_id: string
  project_id: string
  sort_order: number
}

const membershipFromRow = (row: Row): GroupMembership => ({
  group_id: String(row.group_id),
  project_id: String(row.project_id),
  sort_order: Number(row.sort_order ?? 0),
})

export async function listMemberships(): Promise<GroupMembership[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM project_group_members ORDER BY sort_order ASC')).map(membershipFromRow)
}

export async function membersOfGroup(groupId: string): Promise<GroupMembership[]> {
  const db = await getDatabase()
  const rows = await db.select('SELECT * FROM project_group_members WHERE group_id = $1 ORDER BY sort_order ASC', [
    groupId,
  ])
  return rows.map(membershipFromRow)
}

export async function removeFromGroups(projectId: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM project_group_members WHERE project_id = $1', [projectId])
}

export async function insertMember(groupId: string, projectId: string, sortOrder: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ($1, $2, $3)', [
    groupId,
    projectId,
    sortOrder,
  ])
}

export async function setMemberOrder(groupId: string, projectId: string, sortOrder: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE project_group_members SET sort_order = $1 WHERE group_id = $2 AND project_id = $3', [
    sortOrder,
    groupId,
    projectId,
  ])
}
