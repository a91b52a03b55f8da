// What the project list shows and does apart from dragging: the grouped sections, selection, and
// removal with its confirmation.
import { computed, ref } from 'vue'
import { useRouter } from 'vue-router'
import { useProjectGroupsStore, type ProjectGroup } from '../../../stores/projectGroups'
import { useProjectsStore, type Project } from '../../../stores/projects'
import { useSettingsStore } from '../../../stores/settings'
import { reportFailure } from '../../../composables/useToasts'

export interface GroupSection {
  group: ProjectGroup
  collapsed: boolean
  /** The projects shown under the header: none while collapsed. */
  projects: Project[]
  empty: boolean
}

export function useProjectList() {
  const router = useRouter()
  const projectsStore = useProjectsStore()
  const groupsStore = useProjectGroupsStore()
  const settings = useSettingsStore()
  const removing = ref<Project | null>(null)

  const sections = computed<GroupSection[]>(() =>
    groupsStore.groups.map((group) => {
      const members = groupsStore.getProjectsInGroup(group.id)
      const collapsed = settings.collapsedGroups.includes(group.id)
      return { group, collapsed, projects: collapsed ? [] : members, empty: members.length === 0 }
    }),
  )
  // Shown once the groups are in: listed before, a grouped project would show as ungrouped (and
  // a collapsed group's projects as open) for a moment at start-up.
  const ungrouped = computed(() => (groupsStore.settled ? groupsStore.getUngroupedProjects() : []))

  function select(project: Project) {
    projectsStore.setActive(project.id)
    // A project chosen inside a collapsed group (after a removal, from the palette) must be seen.
    const group = groupsStore.getGroupForProject(project.id)
    if (group && settings.collapsedGroups.includes(group)) void settings.toggleGroupCollapsed(group)
    void router.push(`/projects/${project.id}`)
  }

  async function confirmRemove() {
    const project = removing.value
    removing.value = null
    if (!project) return
    const wasActive = projectsStore.activeProjectId === project.id
    const removed = await reportFailure(
      `Could not remove ${project.name}`,
      async () => {
        await projectsStore.removeProject(project.id)
        // Its memberships went with it by cascade; the groups' lists must not keep showing it.
        await groupsStore.load()
        return true
      },
      '[nav]',
    )
    if (!removed || !wasActive) return
    const next = projectsStore.projects[0]
    if (next) select(next)
    else void router.push('/projects')
  }

  return {
    projectsStore,
    groupsStore,
    settings,
    sections,
    ungrouped,
    removing,
    select,
    confirmRemove,
    rename: (group: ProjectGroup, name: string) =>
      reportFailure('Could not rename the group', () => groupsStore.renameGroup(group.id, name), '[nav]'),
    remove: (group: ProjectGroup) =>
      reportFailure(`Could not delete ${group.name}`, () => groupsStore.deleteGroup(group.id), '[nav]'),
    toggle: (group: ProjectGroup) => settings.toggleGroupCollapsed(group.id),
  }
}
