// The table `project_groups`: named, ordered folders of projects in the navigation.
import { getDatabase, type Row } from '../database'
import { optionalText } from '../rows'

export interface ProjectGroup {
  id: string
  name: string
  description?: string
  color: string | null
  sortOrder: number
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

export async function listGroups(): Promise<ProjectGroup[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM project_groups ORDER BY sort_order ASC, name ASC')).map(groupFromRow)
}

/** The sort order after the last group: 0 for the first. */
export async function nextGroupOrder(): Promise<number> {
  const db = await getDatabase()
  const [top] = await db.select<{ max_order: number | null }>('SELECT MAX(sort_order) as max_order FROM project_groups')
  return typeof top?.max_order === 'number' ? top.max_order + 1 : 0
}

export async function insertGroup(id: string, name: string, sortOrder: number, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute(
    'INSERT INTO project_groups (id, name, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)',
    [id, name, sortOrder, now, now],
  )
}

export async function renameGroup(id: string, name: string, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE project_groups SET name = $1, updated_at = $2 WHERE id = $3', [name, now, id])
}

export async function setGroupOrder(id: string, sortOrder: number, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE project_groups SET sort_order = $1, updated_at = $2 WHERE id = $3', [sortOrder, now, id])
}

export async function deleteGroup(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM project_groups WHERE id = $1', [id])
}
