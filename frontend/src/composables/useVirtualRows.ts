// Keeps only the rows of a long list that are near the visible part of its scroll container in
// the page. Rows have fixed heights by kind; the list may sit below other content in the container.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue'
import { rowOffsets, rowWindow } from '../lib/rowWindow'

const OVERSCAN = 12

export function useVirtualRows<T>(
  rows: Ref<readonly T[]>,
  heightOf: (row: T) => number,
  scroller: Ref<HTMLElement | null>,
  list: Ref<HTMLElement | null>,
) {
  const top = ref(0)
  const height = ref(0)
  const offsets = computed(() => rowOffsets(rows.value.map(heightOf)))

  function measure() {
    const box = scroller.value
    const inner = list.value
    if (!box || !inner) return
    // Where the list starts inside the scrolled content, so content above it counts.
    const start = inner.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop
    top.value = box.scrollTop - start
    height.value = box.clientHeight
  }

  const range = computed(() => rowWindow(offsets.value, top.value, height.value || 800, OVERSCAN))
  const visible = computed(() => {
    const { start, end } = range.value
    return rows.value.slice(start, end).map((row, i) => ({ row, index: start + i }))
  })
  const padTop = computed(() => offsets.value[range.value.start] ?? 0)
  const total = computed(() => offsets.value.at(-1) ?? 0)

  let frame = 0
  const onScroll = () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
  }
  const resize = shallowRef<ResizeObserver | null>(null)
  onMounted(() => {
    resize.value = new ResizeObserver(measure)
    watch(
      scroller,
      (box, old) => {
        old?.removeEventListener('scroll', onScroll)
        if (old) resize.value?.unobserve(old)
        if (!box) return
        box.addEventListener('scroll', onScroll, { passive: true })
        resize.value?.observe(box)
        measure()
      },
      { immediate: true },
    )
  })
  // Content above the list may change height with the rows (a banner, a result line).
  watch(rows, () => requestAnimationFrame(measure))
  onBeforeUnmount(() => {
    cancelAnimationFrame(frame)
    scroller.value?.removeEventListener('scroll', onScroll)
    resize.value?.disconnect()
  })

  return { visible, padTop, total }
}
