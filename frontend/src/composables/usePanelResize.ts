// Dragging a column's edge. While the pointer moves only the CSS variable changes (once per
// animation frame); the width setting is written once, when the drag ends, so a drag saves the
// settings file one time.
import { onBeforeUnmount, ref, type Ref } from 'vue'

export interface PanelResizeOptions {
  cssVar: string
  root: Ref<HTMLElement | null>
  width: Ref<number>
  min: number
  max: number
  direction: 'left' | 'right'
}

export const clampWidth = (start: number, dx: number, min: number, max: number, direction: 'left' | 'right') =>
  Math.min(max, Math.max(min, start + dx * (direction === 'left' ? 1 : -1)))

export function usePanelResize(options: PanelResizeOptions) {
  const dragging = ref(false)
  let startX = 0
  let startWidth = 0
  let current = 0
  let frame = 0
  let target: HTMLElement | null = null
  let pointerId = -1
  let saved = { cursor: '', userSelect: '' }

  const setVar = (width: number) => options.root.value?.style.setProperty(options.cssVar, `${width}px`)
  const widthAt = (x: number) => clampWidth(startWidth, x - startX, options.min, options.max, options.direction)

  function onMove(event: PointerEvent) {
    current = widthAt(event.clientX)
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      setVar(current)
    })
  }

  function finish() {
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', onUp)
    window.removeEventListener('pointercancel', onCancel)
    if (target?.hasPointerCapture?.(pointerId)) target.releasePointerCapture(pointerId)
    target = null
    document.body.style.cursor = saved.cursor
    document.body.style.userSelect = saved.userSelect
    if (frame) cancelAnimationFrame(frame)
    frame = 0
    dragging.value = false
    setVar(current)
    options.width.value = current
  }

  function onUp(event: PointerEvent) {
    current = widthAt(event.clientX)
    finish()
  }

  // A cancelled pointer keeps the last width it reached.
  const onCancel = () => finish()

  function onPointerDown(event: PointerEvent) {
    if (dragging.value) return
    event.preventDefault()
    dragging.value = true
    startX = event.clientX
    startWidth = options.width.value
    current = startWidth
    pointerId = event.pointerId
    target = event.currentTarget as HTMLElement | null
    target?.setPointerCapture?.(pointerId)
    saved = { cursor: document.body.style.cursor, userSelect: document.body.style.userSelect }
    document.body.style.cursor = 'col-resize'
    document.body.style.userSelect = 'none'
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onCancel)
  }

  onBeforeUnmount(() => {
    if (dragging.value) finish()
  })

  return { dragging, onPointerDown }
}
