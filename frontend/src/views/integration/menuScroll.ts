// Keeps a menu's highlighted row in view as the arrow keys move it.
import { nextTick, watch, type Ref } from 'vue'

export function useHighlightInView(list: Ref<HTMLElement | null>, index: Ref<number>) {
  watch(index, async (i) => {
    await nextTick()
    const row = list.value?.querySelector<HTMLElement>(`[data-index="${i}"]`)
    row?.scrollIntoView?.({ block: 'nearest' })
  })
}
