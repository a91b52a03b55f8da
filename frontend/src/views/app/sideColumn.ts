// What the two side columns (the navigation rail and the activity panel) share: their props from
// the layout and the width they take.

export interface SideColumnProps {
  expanded: boolean
  /** The expanded width: pixels, or a CSS length such as the layout's width variable. */
  width: string | number
  /** While the edge is dragged the width follows the pointer without its transition. */
  resizing?: boolean
}

/**
 * The column's CSS width: the given width while expanded, at most `cap` (a share of a narrow
 * window, so the canvas between the columns keeps room), and a fixed strip while collapsed.
 */
export const columnWidth = (expanded: boolean, width: string | number, collapsed: string, cap?: string) => {
  if (!expanded) return collapsed
  const wanted = typeof width === 'number' ? `${width}px` : width
  return cap ? `min(${wanted}, ${cap})` : wanted
}

/** Caps of the two columns: at 1000 px the rail keeps 180 px and the activity panel 260 px. */
export const NAV_CAP = '18vw'
export const FEED_CAP = '26vw'
