// Drives a LogoScene from the component's inputs: starts it once the canvas exists, follows the
// accent colour and the theme, animates only while the page is seen and focused (and the user has
// not asked for less motion), and releases the GPU resources on unmount.
import { nextTick, onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue'
import { useAppearance } from '../../composables/useAppearance'
import type { LogoScene } from './logoScene'
import { afterFirstPaint, LOGO_FPS, mayAnimate, webglOnGpu } from './motionPolicy'

export interface LogoProps {
  size: number
  animate: boolean
  reactive: boolean
  activity: number
  typingPulse: number
  typingIntensity: number
}

function pageAccent(): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue('--velquist-accent').trim()
  return value || '#4a90d9'
}

export function useLogoScene(canvas: Ref<HTMLCanvasElement | null>, props: LogoProps) {
  // The still drawing shows first; the 3D scene (and three.js) comes after the first paint, and
  // only on a GPU: a software rasteriser would spend a core on it.
  const useWebgl = ref(false)
  const scene = shallowRef<LogoScene | null>(null)
  const { accentColor, resolvedTheme } = useAppearance()
  let unmounted = false

  const run = () => {
    const s = scene.value
    if (!s) return
    if (props.animate && mayAnimate.value) s.start(LOGO_FPS)
    else s.stop()
  }

  onMounted(async () => {
    await afterFirstPaint()
    if (unmounted || !webglOnGpu()) return
    // The still drawing stays until the scene's code is in, so there is never an empty canvas.
    const { LogoScene } = await import('./logoScene')
    if (unmounted) return
    useWebgl.value = true
    await nextTick()
    if (unmounted || !canvas.value) return
    let created: LogoScene
    try {
      created = new LogoScene(canvas.value, { size: props.size, reactive: props.reactive })
    } catch {
      useWebgl.value = false
      return
    }
    created.setAccent(pageAccent())
    created.setLightTheme(resolvedTheme.value === 'light')
    created.setActivity(props.activity)
    scene.value = created
    created.drawStill()
    run()
  })

  watch(mayAnimate, run)
  watch(
    () => props.activity,
    (level) => scene.value?.setActivity(level),
  )
  watch(
    () => props.typingPulse,
    () => scene.value?.typingPulse(props.typingIntensity),
  )
  watch([accentColor, resolvedTheme], () => {
    scene.value?.setAccent(pageAccent())
    scene.value?.setLightTheme(resolvedTheme.value === 'light')
    // A paused or still logo shows the new colours at once.
    if (!props.animate || !mayAnimate.value) scene.value?.drawStill()
  })

  const onPointerMove = (event: PointerEvent) => {
    if (!props.reactive || !scene.value) return
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect()
    const x = ((event.clientX - box.left) / box.width) * 2 - 1
    const y = -(((event.clientY - box.top) / box.height) * 2 - 1)
    scene.value.setPointer(x, y)
  }
  const onPointerLeave = () => scene.value?.setPointer(null)
  const onPointerDown = () => scene.value?.pressDown()

  onBeforeUnmount(() => {
    unmounted = true
    scene.value?.dispose()
    scene.value = null
  })

  return { useWebgl, onPointerMove, onPointerLeave, onPointerDown }
}
