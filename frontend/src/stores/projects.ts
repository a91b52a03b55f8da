// The registered projects: rows of `projects`, reloaded whole after every write.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../shell/api'
import { sendGuarded, type CancelGuard } from '../shell/cancellableCall'
import type { DetectedDevCommand } from '../shell/answers'
import * as projectRows from '../shell/db/projects'
import type { Project, ProjectFields } from '../shell/db/projects'
import { newId, nowMs } from '../shell/ids'

export { buildProjectUpdate, projectFromRow } from '../shell/db/projects'
export type { AgentCli, EffortLevel, Project, ProjectFields } from '../shell/db/projects'
export type { DetectedDevCommand }

export const useProjectsStore = defineStore('projects', () => {
  const projects = ref<Project[]>([])
  const activeProjectId = ref<string | null>(null)
  const loading = ref(false)
  const activeProject = computed(() => projects.value.find((p) => p.id === activeProjectId.value) ?? null)

  async function readAll(): Promise<void> {
    projects.value = await projectRows.listProjects()
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      await readAll()
    } finally {
      loading.value = false
    }
  }

  /** `guard` lets the user cancel setting up a new repository, whose first commit runs their git hooks. */
  async function addProject(path: string, name: string, guard?: CancelGuard): Promise<string> {
    const check = await api.checkGitRepo(path)
    if (check && check.isGitRepo === false) await sendGuarded(guard, () => api.initGitRepo(path))

    const id = newId()
    await projectRows.insertProject(id, name, path, nowMs())

    // The row exists now: failing the add here would leave it behind and make a retry hit the
    // unique path. The command is detected again later by detectMissing.
    try {
      const detected = await api.detectDevServer(path)
      if (detected) await projectRows.setDevCommand(id, detected)
    } catch (error) {
      console.warn('[projects] dev-server detection failed for the new project:', error)
    }

    await load()
    activeProjectId.value = id
    return id
  }

  async function updateProject(id: string, fields: ProjectFields): Promise<void> {
    await projectRows.updateProject(id, fields, nowMs())
    await load()
  }

  async function removeProject(id: string): Promise<void> {
    await projectRows.deleteProject(id)
    if (activeProjectId.value === id) activeProjectId.value = null
    await load()
  }

  async function detectMissing(): Promise<void> {
    const lacking = projects.value.filter((p) => !p.devCommand)
    for (const project of lacking) {
      const detected = await api.detectDevServer(project.path)
      if (detected) await projectRows.setDevCommand(project.id, detected)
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
