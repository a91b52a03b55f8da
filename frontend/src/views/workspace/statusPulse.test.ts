import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { vPulse } from './statusPulse'

describe('status pulse', () => {
  it('runs one stepped opacity pulse while on, and stops it when off or unmounted', async () => {
    const on = ref(false)
    const Dot = defineComponent(() => () => withDirectives(h('span'), [[vPulse, on.value]]))
    const wrapper = mount(Dot)
    const dot = wrapper.element as HTMLElement
    expect(dot.getAnimations()).toHaveLength(0)

    on.value = true
    await nextTick()
    const [pulse] = dot.getAnimations()
    expect(dot.getAnimations()).toHaveLength(1)
    const timing = pulse!.effect!.getTiming()
    expect([timing.duration, timing.iterations, timing.easing]).toEqual([2000, Infinity, 'steps(40)'])
    // A re-render that keeps it on leaves the running pulse alone, so its phase does not jump.
    wrapper.vm.$forceUpdate()
    await nextTick()
    expect(dot.getAnimations()).toEqual([pulse])

    on.value = false
    await nextTick()
    expect(dot.getAnimations()).toHaveLength(0)
    on.value = true
    await nextTick()
    const again = dot.getAnimations()[0]!
    wrapper.unmount()
    expect(again.playState).toBe('idle')
  })
})
