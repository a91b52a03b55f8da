// A copy of a fast-changing text that follows it at most once per animation frame, so a message
// streaming in many chunks a frame is rendered once per frame, not once per chunk. A text that
// costs more to draw (a reply whose unfinished last block has grown to thousands of lines, one
// long code block say, is parsed whole each time) is drawn less often: each update waits three
// times as long as the last one took, so drawing it takes at most a quarter of the page's time
// and typing elsewhere stays quick. An update's time runs until the
// task after its frame: laying out and painting the new text is most of it, and on a page busy with
// other work that task comes later, so the text is drawn less often there too. Updates are at least 50 ms apart:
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
  let drawing = false

  async function update() {
    frame = 0
    drawing = true
    const started = performance.now()
    shown.value = source()
    try {
      await nextTick()
      await new Promise((done) => setTimeout(done, 0))
    } finally {
      drawing = false
    }
    const now = performance.now()
    readyAt = Math.max(started + MIN_GAP_MS, now + 3 * (now - started))
    // What came while this one was drawn waits its turn from now.
    if (shown.value !== source()) schedule()
  }

  function schedule() {
    if (frame || timer || drawing || gone) return
    const wait = readyAt - performance.now()
    const draw = () => {
      timer = undefined
      if (!gone) frame = requestAnimationFrame(() => void update())
    }
    if (wait > 0) timer = setTimeout(draw, wait)
    else draw()
  }

  watch(source, schedule)
  onScopeDispose(() => {
    gone = true
    if (frame) cancelAnimationFrame(frame)
    clearTimeout(timer)
  })
  return shown
}
