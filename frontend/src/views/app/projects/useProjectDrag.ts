// Drag and drop in the project list: which element is under the pointer, the drop indicator, and
// turning a drop into a move of a project or a new order of the groups.
import { ref } from 'vue'
import { reportFailure } from '../../../composables/useToasts'
import { useProjectGroupsStore } from '../../../stores/projectGroups'
import {
  GROUP_DRAG_TYPE,
  PROJECT_DRAG_TYPE,
  dropPositionFor,
  planGroupDrop,
  planProjectDrop,
  type DragKind,
  type DropPosition,
  type DropTarget,
} from './projectDrop'

export function useProjectDrag() {
  const groupsStore = useProjectGroupsStore()
  const dragged = ref<{ kind: DragKind; id: string } | null>(null)
  const indicator = ref<DropTarget | null>(null)

  function start(kind: DragKind, id: string, event: DragEvent) {
    dragged.value = { kind, id }
    indicator.value = null
    if (event.dataTransfer) {
      event.dataTransfer.setData(kind === 'project' ? PROJECT_DRAG_TYPE : GROUP_DRAG_TYPE, id)
      event.dataTransfer.effectAllowed = 'move'
    }
  }

  function targetUnder(event: DragEvent): { kind: DragKind; id: string; element: HTMLElement } | null {
    const element = event.target instanceof Element ? event.target : null
    const project = element?.closest<HTMLElement>('[data-project-id]')
    if (project) return { kind: 'project', id: project.dataset.projectId!, element: project }
    const group = element?.closest<HTMLElement>('[data-group-id]')
    if (group) return { kind: 'group', id: group.dataset.groupId!, element: group }
    return null
  }

  function over(event: DragEvent) {
    const source = dragged.value
    if (!source) return
    const target = targetUnder(event)
    if (!target || (target.kind === source.kind && target.id === source.id)) {
      indicator.value = null
      return
    }
    const box = target.element.getBoundingClientRect()
    const r = box.height > 0 ? (event.clientY - box.top) / box.height : 0.5
    const position = dropPositionFor(source.kind, target.kind, r)
    if (!position) {
      indicator.value = null
      return
    }
    event.preventDefault() // allows the drop
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move'
    const current = indicator.value
    if (current?.kind !== target.kind || current.id !== target.id || current.position !== position) {
      indicator.value = { kind: target.kind, id: target.id, position }
    }
  }

  /** The pointer went to an element outside the list. */
  function leave(event: DragEvent, list: HTMLElement | null) {
    const next = event.relatedTarget
    if (!(next instanceof Node) || !list?.contains(next)) indicator.value = null
  }

  function end() {
    dragged.value = null
    indicator.value = null
  }

  async function drop(event: DragEvent) {
    const source = dragged.value
    const target = indicator.value
    end()
    if (!source || !target) return
    event.preventDefault()
    if (source.kind === 'project') {
      const move = planProjectDrop(source.id, target, {
        groupOf: (id) => groupsStore.getGroupForProject(id),
        membersOf: (groupId) => groupsStore.getProjectsInGroup(groupId).map((p) => p.id),
      })
      await reportFailure(
        'Could not move the project',
        () => groupsStore.moveProject(source.id, move.groupId, move.index),
        '[nav]',
      )
    } else if (target.kind === 'group') {
      const order = planGroupDrop(
        groupsStore.groups.map((g) => g.id),
        source.id,
        target,
      )
      await reportFailure('Could not reorder the groups', () => groupsStore.reorderGroups(order), '[nav]')
    }
  }

  /** Whether the drop bar at this side of this element is the one to draw. */
  const barAt = (kind: DragKind, id: string, position: DropPosition) =>
    indicator.value?.kind === kind && indicator.value.id === id && indicator.value.position === position

  return { dragged, indicator, start, over, leave, end, drop, barAt }
}

export type ProjectDrag = ReturnType<typeof useProjectDrag>
