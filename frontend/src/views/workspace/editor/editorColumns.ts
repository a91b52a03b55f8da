// How the editor panel shares its width between the file tree, the code and the chat. The code
// comes first: the chat narrows, then the tree, then the tree folds to its strip, and when even
// that leaves too little the chat floats over the code's right side instead of squeezing it. The
// user's own widths are kept; the fit only caps them.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export const TREE_WIDTH = { initial: 220, min: 140, max: 400, collapsed: 40 }
export const CHAT_WIDTH = { initial: 360, min: 280, max: 600 }

/** The code column's width that the side columns give way to. */
export const CODE_MIN = 400
/** How narrow the chat may be made to keep the code at CODE_MIN before it floats instead. */
export const CHAT_FIT_MIN = 240
/** Width of one column resizer. */
export const RESIZER = 4
// A floating chat leaves this much of the code beside it where it can: enough for the empty
// state's line and a few words of code.
const FLOAT_GAP = 280

export interface ColumnsInput {
  /** The panel's width in pixels. */
  panel: number
  tree: { width: number; collapsed: boolean; pinned: boolean }
  chat: { width: number; open: boolean }
}

export interface Columns {
  /** Upper bound of the tree's width (its own width when that fits). */
  treeCap: number
  /** The tree is shown as its strip because the code needs the room. */
  treeFolded: boolean
  /** Upper bound of the chat's width. */
  chatCap: number
  /** The chat lies over the code instead of beside it. */
  chatFloating: boolean
}

export function fitColumns({ panel, tree, chat }: ColumnsInput): Columns {
  const treeMin = Math.min(TREE_WIDTH.min, panel * 0.2)
  const strip = TREE_WIDTH.collapsed
  // The chat narrows first (to CHAT_FIT_MIN), then the tree, then the tree folds to its strip
  // unless the user asked to see it.
  let treeWidth = strip
  let folded = false
  if (!tree.collapsed) {
    treeWidth = Math.min(tree.width, panel - RESIZER - CODE_MIN - (chat.open ? RESIZER + CHAT_FIT_MIN : 0))
    if (treeWidth < treeMin) {
      treeWidth = tree.pinned ? treeMin : strip
      folded = !tree.pinned
    }
  }
  const treeResizer = tree.collapsed || folded ? 0 : RESIZER
  // The tree may grow into what the chat leaves, the chat into what the tree leaves.
  const treeCapBeside = (chatWidth: number) =>
    treeResizer ? Math.max(treeWidth, panel - RESIZER - CODE_MIN - chatWidth) : strip
  if (!chat.open) return { treeCap: treeCapBeside(0), treeFolded: folded, chatCap: 0, chatFloating: false }

  const chatRoom = panel - treeWidth - treeResizer - RESIZER - CODE_MIN
  if (chatRoom >= CHAT_FIT_MIN) {
    return {
      treeCap: treeCapBeside(RESIZER + Math.min(chat.width, chatRoom)),
      treeFolded: folded,
      chatCap: chatRoom,
      chatFloating: false,
    }
  }
  // Too narrow for the three side by side: the chat floats over the code.
  const treeCap = treeCapBeside(0)
  const code = panel - Math.min(tree.width, treeCap) - treeResizer
  return {
    treeCap,
    treeFolded: folded,
    chatCap: Math.min(code, Math.max(CHAT_FIT_MIN, code - FLOAT_GAP)),
    chatFloating: true,
  }
}

/** The width of `root`, kept current while it is mounted; a hidden panel (width 0) keeps its last. */
export function useElementWidth(root: Ref<HTMLElement | null>) {
  const width = ref(0)
  let observer: ResizeObserver | undefined
  onMounted(() => {
    const el = root.value
    if (!el) return
    const measure = () => {
      if (el.clientWidth > 0) width.value = el.clientWidth
    }
    measure()
    observer = new ResizeObserver(measure)
    observer.observe(el)
  })
  onBeforeUnmount(() => observer?.disconnect())
  return width
}
