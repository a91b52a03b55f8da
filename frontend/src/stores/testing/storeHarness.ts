// Loads fresh copies of the stores against the current fake shell: the shell is detected once per
// module load, and the database handle is cached per load, so every test gets its own.
import { vi } from 'vitest'

/** Forgets every loaded module and makes a new active Pinia; stores imported after it are fresh. */
export async function freshPinia() {
  vi.resetModules()
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
}

export async function freshStores() {
  await freshPinia()
  const [projects, groups, settings] = await Promise.all([
    import('../projects'),
    import('../projectGroups'),
    import('../settings'),
  ])
  return {
    projects: projects.useProjectsStore(),
    groups: groups.useProjectGroupsStore(),
    settings: settings.useSettingsStore(),
  }
}
