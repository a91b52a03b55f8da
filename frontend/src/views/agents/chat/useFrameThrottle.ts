// A copy of a fast-changing text that follows it at most once per animation frame, so a message
// streaming in many chunks a frame is rendered once per frame, not once per chunk. A text that
// costs more to draw (a reply grown to thousands of lines is parsed whole each time) is drawn less
// often: each update waits three times as long as the last one took, so drawing it takes at most a
// quarter of the page's time and typing elsewhere stays quick. Updates are at least 50 ms apart:
// each one lays out and paints the whole chat again, and twenty a second read as smoothly as sixty
// for text that streams faster than anyone reads it.
import { nextTick, onScopeDispose, ref, watch, type Ref } from 'vue'

const MIN_GAP_MS = 50

export function useFrameThrottle(source: () => string): Ref<string> {
  const shown = ref(source())
  let frame = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let readyAt = 0
  let gone = false

  async function update() {
    frame = 0
    const started = performance.now()
    shown.value = source()
    await nextTick()
    const now = performance.now()
    readyAt = Math.max(started + MIN_GAP_MS, now + 3 * (now - started))
  }

  watch(source, () => {
    if (frame || timer) return
    const wait = readyAt - performance.now()
    const draw = () => {
      timer = undefined
      if (!gone) frame = requestAnimationFrame(() => void update())
    }
    if (wait > 0) timer = setTimeout(draw, wait)
    else draw()
  })
  onScopeDispose(() => {
    gone = true
    if (frame) cancelAnimationFrame(frame)
    clearTimeout(timer)
  })
  return shown
}
