// The registered projects: rows of `projects`, reloaded whole after every write.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../shell/api'
import type { DetectedDevCommand } from '../shell/answers'
import { getDatabase, type Row } from '../shell/database'
import { newId, nowMs } from '../shell/ids'
import { optionalNumber, optionalText, parseJsonColumn } from '../shell/rows'

export type AgentCli = 'claude' | 'codex' | 'cursor' | 'opencode'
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

export type { DetectedDevCommand }

const SELECT_PROJECTS = 'SELECT * FROM projects ORDER BY name'
const UPDATE_DEV_COMMAND = 'UPDATE projects SET dev_command = $1, dev_port = $2, dev_detected_from = $3 WHERE id = $4'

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
    defaultAgentCli: (optionalText(row.default_agent_cli) as AgentCli | undefined) ?? 'claude',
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

export const useProjectsStore = defineStore('projects', () => {
  const projects = ref<Project[]>([])
  const activeProjectId = ref<string | null>(null)
  const loading = ref(false)
  const activeProject = computed(() => projects.value.find((p) => p.id === activeProjectId.value) ?? null)

  async function readAll(): Promise<void> {
    const db = await getDatabase()
    projects.value = (await db.select(SELECT_PROJECTS)).map(projectFromRow)
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      await readAll()
    } finally {
      loading.value = false
    }
  }

  async function writeDetection(id: string, detected: DetectedDevCommand): Promise<void> {
    const db = await getDatabase()
    await db.execute(UPDATE_DEV_COMMAND, [detected.command, detected.port, detected.detectedFrom, id])
  }

  async function addProject(path: string, name: string): Promise<string> {
    const check = await api.checkGitRepo(path)
    if (check && check.isGitRepo === false) await api.initGitRepo(path)

    const id = newId()
    const now = nowMs()
    const db = await getDatabase()
    await db.execute('INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)', [
      id,
      name,
      path,
      now,
      now,
    ])

    // The row exists now: failing the add here would leave it behind and make a retry hit the
    // unique path. The command is detected again later by detectMissing.
    try {
      const detected = await api.detectDevServer(path)
      if (detected) await writeDetection(id, detected)
    } catch (error) {
      console.warn('[projects] dev-server detection failed for the new project:', error)
    }

    await load()
    activeProjectId.value = id
    return id
  }

  async function updateProject(id: string, fields: ProjectFields): Promise<void> {
    const { query, values } = buildProjectUpdate(id, fields, nowMs())
    const db = await getDatabase()
    await db.execute(query, values)
    await load()
  }

  async function removeProject(id: string): Promise<void> {
    const db = await getDatabase()
    await db.execute('DELETE FROM projects WHERE id = $1', [id])
    if (activeProjectId.value === id) activeProjectId.value = null
    await load()
  }

  async function detectMissing(): Promise<void> {
    const lacking = projects.value.filter((p) => !p.devCommand)
    for (const project of lacking) {
      const detected = await api.detectDevServer(project.path)
      if (detected) await writeDetection(project.id, detected)
    }
    if (lacking.length > 0) await readAll()
  }

  function setActive(id: string | null): void {
    activeProjectId.value = id
  }

  function getCredentialIdForCli(projectId: string, cli: string): string | undefined {
    return projects.value.find((p) => p.id === projectId)?.credentialMap[cli]
  }

  return {
    projects,
    activeProjectId,
    activeProject,
    loading,
    load,
    addProject,
    updateProject,
    removeProject,
    detectMissing,
    setActive,
    getCredentialIdForCli,
  }
})
