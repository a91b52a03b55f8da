// A copy of a fast-changing text that follows it at most once per animation frame, so a message
// streaming in many chunks a frame is rendered once per frame, not once per chunk.
import { onScopeDispose, ref, watch, type Ref } from 'vue'

export function useFrameThrottle(source: () => string): Ref<string> {
  const shown = ref(source())
  let frame = 0
  watch(source, () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      shown.value = source()
    })
  })
  onScopeDispose(() => {
    if (frame) cancelAnimationFrame(frame)
  })
  return shown
}
