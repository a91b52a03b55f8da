import type { Directive } from 'vue'

// The status dots' pulse: Tailwind's `animate-pulse` (2 s, opacity 1 to 0.5 and back on its
// cubic-bezier) in 40 steps, drawn as the dot's mask: a one-pixel animated PNG whose alpha takes
// those steps. Any animation the page runs itself (a CSS one, or a Web Animation even when
// stepped) has the page restyle the dot and lay its layers out again in every frame it draws, and
// a streaming chat draws many: that came to about a millisecond a frame. An animated image is
// played by the compositor, so the page does nothing for it between frames of its own.
const DURATION_MS = 2000
const STEPS = 40
const EASE = [0.4, 0, 0.6, 1] as const

/** The cubic-bezier easing `EASE` at `x` (0..1), solved for its curve parameter by bisection. */
function eased(x: number): number {
  const [x1, y1, x2, y2] = EASE
  const at = (t: number, a: number, b: number) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t
  let low = 0
  let high = 1
  for (let i = 0; i < 40; i++) {
    const mid = (low + high) / 2
    if (at(mid, x1, x2) < x) low = mid
    else high = mid
  }
  return at((low + high) / 2, y1, y2)
}

/** The dot's opacity at each step: down to 0.5 over the first half, back up over the second. */
export function pulseSteps(): number[] {
  return Array.from({ length: STEPS }, (_, k) => {
    const progress = k / STEPS
    return progress < 0.5 ? 1 - 0.5 * eased(progress * 2) : 0.5 + 0.5 * eased(progress * 2 - 1)
  })
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(bytes: readonly number[]): number {
  let c = 0xffffffff
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
const u32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff]
const u16 = (n: number) => [(n >>> 8) & 0xff, n & 0xff]
function chunk(type: string, data: readonly number[]): number[] {
  const body = [...type].map((ch) => ch.charCodeAt(0)).concat(data)
  return [...u32(data.length), ...body, ...u32(crc32(body))]
}
/** One white pixel of `alpha` as a zlib stream of one stored block (no compression needed for five bytes). */
function pixel(alpha: number): number[] {
  const row = [0, 255, 255, 255, alpha]
  let a = 1
  let b = 0
  for (const byte of row) {
    a = (a + byte) % 65521
    b = (b + a) % 65521
  }
  return [0x78, 0x01, 0x01, row.length, 0, ~row.length & 0xff, 0xff, ...row, ...u32(((b << 16) | a) >>> 0)]
}

/** The pulse as an animated PNG (one pixel, a frame a step, looping), as a data URL. */
export function pulseImage(): string {
  const delay = [...u16(DURATION_MS / STEPS), ...u16(1000)]
  const bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
  bytes.push(...chunk('IHDR', [...u32(1), ...u32(1), 8, 6, 0, 0, 0]))
  bytes.push(...chunk('acTL', [...u32(STEPS), ...u32(0)]))
  let sequence = 0
  pulseSteps().forEach((opacity, i) => {
    const frame = [...u32(1), ...u32(1), ...u32(0), ...u32(0), ...delay, 0, 0]
    bytes.push(...chunk('fcTL', [...u32(sequence++), ...frame]))
    const data = pixel(Math.round(opacity * 255))
    bytes.push(...(i === 0 ? chunk('IDAT', data) : chunk('fdAT', [...u32(sequence++), ...data])))
  })
  bytes.push(...chunk('IEND', []))
  return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`
}

let image: string | undefined

function set(el: HTMLElement, on: boolean) {
  const mask = on ? `url("${(image ??= pulseImage())}")` : ''
  // Set only when it changes: the same value again would restart nothing, but costs a restyle.
  if (el.style.getPropertyValue('mask-image') === mask) return
  for (const name of ['mask-image', '-webkit-mask-image']) el.style.setProperty(name, mask)
  for (const name of ['mask-size', '-webkit-mask-size']) el.style.setProperty(name, on ? '100% 100%' : '')
}

/** `v-pulse="on"`: the element pulses while `on` is true. */
export const vPulse: Directive<HTMLElement, boolean> = {
  mounted: (el, { value }) => set(el, value),
  updated: (el, { value }) => set(el, value),
  beforeUnmount: (el) => set(el, false),
}
