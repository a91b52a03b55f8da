import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, watch } from 'vue'
import { usePanelResize } from './usePanelResize'

function harness(direction: 'left' | 'right', start: number, min: number, max: number) {
  const width = ref(start)
  const writes: number[] = []
  watch(width, (w) => writes.push(w), { flush: 'sync' })
  const root = ref<HTMLElement | null>(null)
  const Host = defineComponent({
    setup() {
      const resize = usePanelResize({ cssVar: '--w', root, width, min, max, direction })
      return () => h('div', { ref: root }, [h('span', { class: 'handle', onPointerdown: resize.onPointerDown })])
    },
  })
  return { wrapper: mount(Host, { attachTo: document.body }), width, writes, root }
}

const pointer = (type: string, clientX: number) => new PointerEvent(type, { clientX, pointerId: 1, bubbles: true })

describe('panel resizing', () => {
  it.each([
    ['the rail stops at its maximum', 'left', 240, 180, 400, 500, 400],
    ['the rail stops at its minimum', 'left', 240, 180, 400, -500, 180],
    ['dragging the activity handle left widens the panel, up to 480', 'right', 320, 240, 480, -500, 480],
    ['dragging the activity handle right narrows it', 'right', 320, 240, 480, 50, 270],
  ] as const)('%s', (_name, direction, start, min, max, dx, expected) => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    const { wrapper, width, writes, root } = harness(direction, start, min, max)
    wrapper.get('.handle').element.dispatchEvent(pointer('pointerdown', 1000))
    window.dispatchEvent(pointer('pointermove', 1000 + dx / 2))
    window.dispatchEvent(pointer('pointermove', 1000 + dx))
    // Two moves within one frame: one update, with the latest width.
    expect(frames).toHaveLength(1)
    frames.shift()!(0)
    // Moving changes only the CSS variable; the setting is written once, on release.
    expect(writes).toEqual([])
    expect(root.value!.style.getPropertyValue('--w')).toBe(`${expected}px`)
    window.dispatchEvent(pointer('pointerup', 1000 + dx))
    expect(writes).toEqual([expected])
    expect(width.value).toBe(expected)
    expect(document.body.style.cursor).toBe('')
    wrapper.unmount()
  })

  it('ends a running drag when the layout goes away, keeping the last width', () => {
    const { wrapper, writes } = harness('left', 240, 180, 400)
    wrapper.get('.handle').element.dispatchEvent(pointer('pointerdown', 0))
    window.dispatchEvent(pointer('pointermove', 30))
    wrapper.unmount()
    expect(writes).toEqual([270])
    window.dispatchEvent(pointer('pointermove', 90))
    expect(writes).toEqual([270])
  })
})
