// A long chat draws only the messages within a screen of what is visible: the rest are two spacers
// of their measured (or, before they were ever drawn, estimated) heights. The view opens at the
// latest message and follows it while the user has not scrolled up; scrolled near the top, it reads
// the older page and keeps the message the user looked at where it was. Heights are measured once a
// row is drawn, and a row above the visible part that changes its height moves the scroll position
// by as much, so what is on screen stays put (WebKit has no scroll anchoring of its own).
import { computed, nextTick, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'
import { rowOffsets, rowWindow } from '../../../lib/rowWindow'

// Within this many pixels of the end the view follows new messages.
const AT_END = 40
// Before the first layout (and where nothing is laid out, as in tests) a screen counts this high.
const FALLBACK_HEIGHT = 800

export interface ChatWindowOptions<T extends object> {
  rows: Ref<readonly T[]>
  estimate: (row: T) => number
  scroller: Ref<HTMLElement | null>
  list: Ref<HTMLElement | null>
  hasOlder: () => boolean
  /** Puts older rows in front of `rows`; answers how many. */
  loadOlder: () => Promise<number>
}

export function useChatWindow<T extends object>(options: ChatWindowOptions<T>) {
  const { rows, scroller, list } = options
  const heights = new WeakMap<T, number>()
  const keys = new WeakMap<T, number>()
  let nextKey = 1
  const keyOf = (row: T) => {
    let key = keys.get(row)
    if (key === undefined) keys.set(row, (key = nextKey++))
    return key
  }
  // Bumped whenever a measured height changes: the offsets depend on it.
  const measured = ref(0)
  const top = ref(0)
  const view = ref(0)
  const following = ref(true)

  const heightOf = (row: T) => heights.get(row) ?? options.estimate(row)
  const offsets = computed(() => {
    void measured.value
    return rowOffsets(rows.value.map(heightOf))
  })
  const total = computed(() => offsets.value.at(-1) ?? 0)
  // The same window is the same object: a measured height that leaves it as it was (the growing
  // reply, many times a second) then redraws nothing of the list.
  const range = computed<{ start: number; end: number }>((previous) => {
    const screen = view.value || FALLBACK_HEIGHT
    const at = following.value ? Math.max(0, total.value - screen) : top.value
    const next = rowWindow(offsets.value, at - screen, screen * 3, 2)
    return previous?.start === next.start && previous.end === next.end ? previous : next
  })
  const visible = computed(() => {
    const { start, end } = range.value
    return rows.value.slice(start, end).map((row, i) => ({ row, index: start + i, key: keyOf(row) }))
  })
  const padTop = computed(() => offsets.value[range.value.start] ?? 0)
  const padBottom = computed(() => total.value - (offsets.value[range.value.end] ?? total.value))

  /** Where the list starts inside the scrolled content (the prompt and notices above it count). */
  function listStart(box: HTMLElement): number {
    const inner = list.value
    return inner ? inner.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : 0
  }

  function measureView() {
    const box = scroller.value
    if (!box) return
    top.value = box.scrollTop - listStart(box)
    view.value = box.clientHeight
  }

  // Where the last scroll to the end put the view. The scroll event of that scroll comes a frame
  // later, when the rows at the end may have been drawn and grown: finding the view where it was
  // put, it is that scroll's own and does not count as the user leaving the end.
  let endTop = -1
  function toEnd() {
    const box = scroller.value
    if (box) {
      box.scrollTop = box.scrollHeight
      endTop = box.scrollTop
    }
    following.value = true
  }

  // The view follows the end after the DOM changes of the current task have been made (a frame's
  // batch of events, a row's redraw, a row's new measured height), so the change and the scroll
  // are laid out and painted once, in the same frame; several calls in one task scroll once.
  let endQueued = false
  function followSoon() {
    if (endQueued || !following.value) return
    endQueued = true
    void nextTick(() => {
      endQueued = false
      if (following.value) toEnd()
    })
  }

  let frame = 0
  function onScroll() {
    const box = scroller.value
    if (!box) return
    if (box.scrollTop !== endTop) {
      endTop = -1
      const wasFollowing = following.value
      following.value = box.scrollHeight - box.scrollTop - box.clientHeight <= AT_END
      // Where the view is was not kept while it followed: the window moves from there at once.
      if (wasFollowing && !following.value) measureView()
    } else if (following.value) {
      // The view's own scroll to the end: while it follows, the window is placed from the end and
      // there is nothing to measure (the box's own height is watched by its observer).
      return
    }
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measureView()
      if (!following.value && top.value < view.value && options.hasOlder()) void loadOlder()
    })
  }

  let reading = false
  /** Reads the older page, keeping the row at the top of the screen where it was. */
  async function loadOlder() {
    const box = scroller.value
    if (reading || !box) return
    reading = true
    try {
      const at = box.scrollTop - listStart(box)
      const index = Math.min(rows.value.length - 1, Math.max(0, rowIndexAt(offsets.value, at)))
      const anchor = rows.value[index]
      const within = at - (offsets.value[index] ?? 0)
      const added = await options.loadOlder()
      if (!added || !anchor) return
      const now = rows.value.indexOf(anchor)
      if (now < 0) return
      const newTop = (offsets.value[now] ?? 0) + within
      top.value = newTop
      await nextTick()
      box.scrollTop = listStart(box) + newTop
    } finally {
      reading = false
    }
  }

  let observer: ResizeObserver | undefined
  const observed = new Map<Element, T>()
  function onResize(entries: ResizeObserverEntry[]) {
    const box = scroller.value
    const boxTop = box?.getBoundingClientRect().top ?? 0
    let shift = 0
    let changed = false
    for (const entry of entries) {
      const row = observed.get(entry.target)
      if (!row) continue
      const height = entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight
      const before = heightOf(row)
      if (height === before && heights.has(row)) continue
      heights.set(row, height)
      changed = true
      if (!following.value && entry.target.getBoundingClientRect().top < boxTop) shift += height - before
    }
    if (!changed) return
    measured.value++
    if (box && shift) box.scrollTop += shift
    followSoon()
  }

  // The drawn rows are the list's children that carry a row key; each is measured while drawn.
  function syncObserved() {
    const inner = list.value
    if (!inner || !observer) return
    const byKey = new Map(visible.value.map((v) => [String(v.key), v.row]))
    const now = new Set<Element>()
    for (const child of inner.children) {
      const row = byKey.get((child as HTMLElement).dataset.rowKey ?? '')
      if (!row) continue
      now.add(child)
      if (!observed.has(child)) observer.observe(child)
      observed.set(child, row)
    }
    for (const child of [...observed.keys()]) {
      if (now.has(child)) continue
      observer.unobserve(child)
      observed.delete(child)
    }
  }
  watch(visible, syncObserved, { flush: 'post' })

  let boxObserver: ResizeObserver | undefined
  onMounted(() => {
    if (typeof ResizeObserver === 'undefined') return
    observer = new ResizeObserver(onResize)
    boxObserver = new ResizeObserver(() => {
      measureView()
      followSoon()
    })
    if (scroller.value) boxObserver.observe(scroller.value)
    measureView()
    syncObserved()
  })
  onBeforeUnmount(() => {
    cancelAnimationFrame(frame)
    observer?.disconnect()
    boxObserver?.disconnect()
    observed.clear()
  })

  return { visible, padTop, padBottom, following, onScroll, toEnd, followSoon, loadOlder }
}

/** The row whose span holds `y`. */
function rowIndexAt(offsets: readonly number[], y: number): number {
  return rowWindow(offsets, y, 1, 0).start
}
