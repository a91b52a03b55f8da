// Project groups and their ordered memberships: rows of `project_groups` and
// `project_group_members`, reloaded whole after every write. A project is in at most one group.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as groupRows from '../shell/db/projectGroups'
import type { ProjectGroup } from '../shell/db/projectGroups'
import * as memberRows from '../shell/db/projectGroupMembers'
import type { GroupMembership } from '../shell/db/projectGroupMembers'
import { newId, nowMs } from '../shell/ids'
import { useProjectsStore, type Project } from './projects'

export { groupFromRow } from '../shell/db/projectGroups'
export type { ProjectGroup } from '../shell/db/projectGroups'
export type { GroupMembership } from '../shell/db/projectGroupMembers'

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

  // Groups and memberships are put in place together: groups shown before their members would
  // list every grouped project as ungrouped for a moment. Of loads that overlap, the last asked wins.
  let loads = 0
  /** A load has ended (or failed): until then no project is known to be ungrouped. */
  const settled = ref(false)
  async function load(): Promise<void> {
    const mine = ++loads
    try {
      const [groupList, memberList] = await Promise.all([groupRows.listGroups(), memberRows.listMemberships()])
      if (mine !== loads) return
      groups.value = groupList
      memberships.value = memberList
    } finally {
      settled.value = true
    }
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
    const sortOrder = await groupRows.nextGroupOrder()
    const id = newId()
    await groupRows.insertGroup(id, name, sortOrder, nowMs())
    await load()
    return id
  }

  async function renameGroup(id: string, name: string): Promise<void> {
    await groupRows.renameGroup(id, name, nowMs())
    await load()
  }

  async function deleteGroup(id: string): Promise<void> {
    await groupRows.deleteGroup(id)
    await load()
  }

  async function moveProject(projectId: string, groupId: string | null, index: number): Promise<void> {
    await memberRows.removeFromGroups(projectId)
    if (groupId !== null) {
      const members = await memberRows.membersOfGroup(groupId)
      const order = placeInList(
        members.map((m) => m.project_id),
        projectId,
        index,
      )
      for (const [position, id] of order.entries()) {
        if (id === projectId) await memberRows.insertMember(groupId, projectId, position)
        else await memberRows.setMemberOrder(groupId, id, position)
      }
    }
    await load()
  }

  async function reorderGroups(ids: string[]): Promise<void> {
    const now = nowMs()
    for (const [position, id] of ids.entries()) await groupRows.setGroupOrder(id, position, now)
    await load()
  }

  async function reorderProjectsInGroup(groupId: string, ids: string[]): Promise<void> {
    for (const [position, id] of ids.entries()) await memberRows.setMemberOrder(groupId, id, position)
    await load()
  }

  return {
    groups,
    memberships,
    membershipMap,
    settled,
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
