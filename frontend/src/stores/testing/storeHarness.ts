// Loads fresh copies of the stores against the current fake shell: the shell is detected once per
// module load, and the database handle is cached per load, so every test gets its own.
import { vi } from 'vitest'

export async function freshStores() {
  vi.resetModules()
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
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
