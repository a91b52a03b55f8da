import type { Directive } from 'vue'

// The status dots' pulse: Tailwind's `animate-pulse` (2 s, opacity 1 to 0.5 and back on its
// cubic-bezier), run as a Web Animation whose whole effect moves in 40 steps. The compositor plays
// it either way, but the page's main thread restyles a running CSS animation's element on every
// frame it draws, and a streaming chat draws every frame; a stepped effect is restyled only when
// its step changes, 20 times a second, which the eye cannot tell from the smooth pulse.
const EASE = 'cubic-bezier(0.4, 0, 0.6, 1)'
const KEYFRAMES: Keyframe[] = [{ opacity: 1, easing: EASE }, { opacity: 0.5, easing: EASE }, { opacity: 1 }]
const TIMING: KeyframeAnimationOptions = { duration: 2000, iterations: Infinity, easing: 'steps(40)' }

const running = new WeakMap<Element, Animation>()

function set(el: Element, on: boolean) {
  const now = running.get(el)
  if (on && !now && typeof el.animate === 'function') {
    const pulse = el.animate(KEYFRAMES, TIMING)
    // Cancelling rejects `finished`; nothing waits for it.
    pulse.finished.catch(() => {})
    running.set(el, pulse)
  }
  if (!on && now) {
    now.cancel()
    running.delete(el)
  }
}

/** `v-pulse="on"`: the element pulses while `on` is true. */
export const vPulse: Directive<Element, boolean> = {
  mounted: (el, { value }) => set(el, value),
  updated: (el, { value }) => set(el, value),
  beforeUnmount: (el) => set(el, false),
}
