import { mount } from '@vue/test-utils'
import { inflateSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { pulseImage, vPulse } from './statusPulse'

/** The chunks of a PNG: type and data, in order. */
function chunks(png: Buffer): { type: string; data: Buffer }[] {
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  const list = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    list.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) })
    at += 12 + length
  }
  return list
}

describe('status pulse', () => {
  it('masks the dot with the pulse while on, and takes the mask off when off or unmounted', async () => {
    const on = ref(false)
    const Dot = defineComponent(() => () => withDirectives(h('span'), [[vPulse, on.value]]))
    const wrapper = mount(Dot)
    const dot = wrapper.element as HTMLElement
    const mask = () => dot.style.getPropertyValue('mask-image')
    expect(mask()).toBe('')

    on.value = true
    await nextTick()
    expect(mask()).toBe(`url("${pulseImage()}")`)
    expect(dot.style.getPropertyValue('mask-size')).toBe('100% 100%')

    on.value = false
    await nextTick()
    expect([mask(), dot.style.getPropertyValue('mask-size')]).toEqual(['', ''])
    on.value = true
    await nextTick()
    wrapper.unmount()
    expect(mask()).toBe('')
  })

  it('is a looping animated PNG of 40 frames over 2 s, its alpha going from 1 to 0.5 and back', () => {
    const url = pulseImage()
    expect(url.startsWith('data:image/png;base64,')).toBe(true)
    const list = chunks(Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'))
    expect(list.map((c) => c.type).slice(0, 5)).toEqual(['IHDR', 'acTL', 'fcTL', 'IDAT', 'fcTL'])
    expect(list.at(-1)!.type).toBe('IEND')
    const header = list[0]!.data
    // One pixel, 8-bit RGBA.
    expect([header.readUInt32BE(0), header.readUInt32BE(4), header[8], header[9]]).toEqual([1, 1, 8, 6])
    expect([list[1]!.data.readUInt32BE(0), list[1]!.data.readUInt32BE(4)]).toEqual([40, 0])

    const controls = list.filter((c) => c.type === 'fcTL')
    const frames = list.filter((c) => c.type === 'IDAT' || c.type === 'fdAT')
    expect([controls.length, frames.length]).toEqual([40, 40])
    const delays = controls.map((c) => (1000 * c.data.readUInt16BE(20)) / c.data.readUInt16BE(22))
    expect(delays.reduce((a, b) => a + b)).toBe(2000)
    // fcTL and fdAT share one sequence, counted from 0 without gaps.
    const sequence = list.filter((c) => c.type === 'fcTL' || c.type === 'fdAT').map((c) => c.data.readUInt32BE(0))
    expect(sequence).toEqual(sequence.map((_, i) => i))

    const alphas = frames.map((f) => {
      const pixel = [...inflateSync(f.type === 'IDAT' ? f.data : f.data.subarray(4))]
      // No filter, white, and the step's alpha.
      expect(pixel.slice(0, 4)).toEqual([0, 255, 255, 255])
      return pixel[4]!
    })
    expect([alphas[0], Math.min(...alphas), alphas[20]]).toEqual([255, 128, 128])
    expect(alphas.slice(1)).toEqual(alphas.slice(1).reverse())
    // Eased: slow at the turns, quick between them.
    expect(alphas[0]! - alphas[1]!).toBeLessThan(alphas[9]! - alphas[10]!)
  })
})
