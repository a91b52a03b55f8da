// The table `projects`: registered repositories with their per-project agent choices.
import { DEFAULT_AGENT_CLI, type AgentCli } from '../../lib/agentClis'
import type { DetectedDevCommand } from '../answers'
import { getDatabase, type Row } from '../database'
import { optionalNumber, optionalText, parseJsonColumn } from '../rows'

export type { AgentCli }
export type EffortLevel = 'low' | 'medium' | 'high'

export interface Project {
  id: string
  name: string
  path: string
  defaultIdentityId?: string
  defaultAgentCli: AgentCli
  credentialMap: Record<string, string>
  modelMap: Record<string, string>
  devCommand?: string
  devPort?: number
  devDetectedFrom?: string
  effortLevel?: EffortLevel
}

/** Fields `updateProject` may change; a field given as null writes NULL. */
export interface ProjectFields {
  name?: string
  defaultIdentityId?: string | null
  defaultAgentCli?: AgentCli | null
  credentialMap?: Record<string, string> | null
  modelMap?: Record<string, string> | null
  devCommand?: string | null
  devPort?: number | null
  devDetectedFrom?: string | null
  effortLevel?: EffortLevel | null
}

const asMap = (value: unknown): Record<string, string> => {
  const parsed = parseJsonColumn<unknown>(value, {})
  return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
    ? (parsed as Record<string, string>)
    : {}
}

export function projectFromRow(row: Row): Project {
  return {
    id: String(row.id),
    name: String(row.name ?? ''),
    path: String(row.path ?? ''),
    defaultIdentityId: optionalText(row.default_identity_id),
    defaultAgentCli: (optionalText(row.default_agent_cli) as AgentCli | undefined) ?? DEFAULT_AGENT_CLI,
    credentialMap: asMap(row.credential_map),
    modelMap: asMap(row.model_map),
    devCommand: optionalText(row.dev_command),
    devPort: optionalNumber(row.dev_port),
    devDetectedFrom: optionalText(row.dev_detected_from),
    effortLevel: optionalText(row.effort_level) as EffortLevel | undefined,
  }
}

// The fixed order of the SET list; JSON columns are written as their text.
const UPDATABLE: ReadonlyArray<[keyof ProjectFields, string, boolean]> = [
  ['name', 'name', false],
  ['defaultIdentityId', 'default_identity_id', false],
  ['defaultAgentCli', 'default_agent_cli', false],
  ['credentialMap', 'credential_map', true],
  ['modelMap', 'model_map', true],
  ['devCommand', 'dev_command', false],
  ['devPort', 'dev_port', false],
  ['devDetectedFrom', 'dev_detected_from', false],
  ['effortLevel', 'effort_level', false],
]

/**
 * The one statement built at run time. Column names come from the fixed table above, never from
 * the caller; every value is a bound parameter.
 */
export function buildProjectUpdate(
  id: string,
  fields: ProjectFields,
  now: number,
): { query: string; values: unknown[] } {
  const sets: string[] = []
  const values: unknown[] = []
  for (const [field, column, json] of UPDATABLE) {
    if (!(field in fields) || fields[field] === undefined) continue
    const value = fields[field]
    values.push(json && value !== null ? JSON.stringify(value) : value)
    sets.push(`${column} = $${values.length}`)
  }
  values.push(now)
  sets.push(`updated_at = $${values.length}`)
  values.push(id)
  return { query: `UPDATE projects SET ${sets.join(', ')} WHERE id = $${values.length}`, values }
}

export async function listProjects(): Promise<Project[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM projects ORDER BY name')).map(projectFromRow)
}

export async function insertProject(id: string, name: string, path: string, now: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)', [
    id,
    name,
    path,
    now,
    now,
  ])
}

export async function updateProject(id: string, fields: ProjectFields, now: number): Promise<void> {
  const { query, values } = buildProjectUpdate(id, fields, now)
  const db = await getDatabase()
  await db.execute(query, values)
}

export async function setDevCommand(id: string, detected: DetectedDevCommand): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE projects SET dev_command = $1, dev_port = $2, dev_detected_from = $3 WHERE id = $4', [
    detected.command,
    detected.port,
    detected.detectedFrom,
    id,
  ])
}

export async function deleteProject(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM projects WHERE id = $1', [id])
}
