// The rules of dragging projects and groups in the project list, apart from the DOM: where a drop
// lands for a pointer position, and what a drop does to groups and memberships.

export const PROJECT_DRAG_TYPE = 'application/x-velquist-project'
export const GROUP_DRAG_TYPE = 'application/x-velquist-group'

export type DragKind = 'project' | 'group'
export type DropPosition = 'before' | 'after' | 'on'

export interface DropTarget {
  kind: DragKind
  id: string
  position: DropPosition
}

/**
 * Where a drop lands on a target for the pointer's relative height `r` (0 at the top, 1 at the
 * bottom), or null when it cannot land there.
 */
export function dropPositionFor(dragged: DragKind, target: DragKind, r: number): DropPosition | null {
  if (dragged === 'group' && target === 'project') return null
  if (dragged === 'project' && target === 'group') return r < 1 / 3 ? 'before' : r > 2 / 3 ? 'after' : 'on'
  return r < 0.5 ? 'before' : 'after'
}

/** What the list knows about the groups when a project is dropped. */
export interface GroupLayout {
  groupOf(projectId: string): string | null
  /** The group's project ids in their order. */
  membersOf(groupId: string): string[]
}

/** A project's new place: a group and an index in it, or no group. */
export interface ProjectMove {
  groupId: string | null
  index: number
}

export function planProjectDrop(projectId: string, target: DropTarget, layout: GroupLayout): ProjectMove {
  if (target.kind === 'group') {
    if (target.position === 'on') return { groupId: target.id, index: layout.membersOf(target.id).length }
    if (target.position === 'before') return { groupId: null, index: 0 }
    return { groupId: target.id, index: 0 }
  }
  const groupId = layout.groupOf(target.id)
  if (groupId === null) return { groupId: null, index: 0 }
  // Counted without the dragged project, so it lands where the bar was drawn, also when it moves
  // down inside its own group.
  const others = layout.membersOf(groupId).filter((id) => id !== projectId)
  const at = others.indexOf(target.id)
  return { groupId, index: target.position === 'after' ? at + 1 : at }
}

/** The group order after dropping `dragged` before or after `target`. */
export function planGroupDrop(order: string[], dragged: string, target: DropTarget): string[] {
  const others = order.filter((id) => id !== dragged)
  const at = others.indexOf(target.id)
  if (at < 0) return order
  const index = target.position === 'after' ? at + 1 : at
  return [...others.slice(0, index), dragged, ...others.slice(index)]
}
