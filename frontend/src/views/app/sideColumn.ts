// What the two side columns (the navigation rail and the activity panel) share: their props from
// the layout and the width they take.

export interface SideColumnProps {
  expanded: boolean
  /** The expanded width: pixels, or a CSS length such as the layout's width variable. */
  width: string | number
  /** While the edge is dragged the width follows the pointer without its transition. */
  resizing?: boolean
}

/** The column's CSS width: the given width while expanded, a fixed strip while collapsed. */
export const columnWidth = (expanded: boolean, width: string | number, collapsed: string) =>
  expanded ? (typeof width === 'number' ? `${width}px` : width) : collapsed
