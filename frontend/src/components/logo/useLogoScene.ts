// Drives a LogoScene from the component's inputs: starts it once the canvas exists, follows the
// accent colour, pauses while the page is hidden and releases the GPU resources on unmount.
import { useDocumentVisibility } from '@vueuse/core'
import { onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue'
import { useAppearance } from '../../composables/useAppearance'
import type { LogoScene } from './logoScene'

export interface LogoProps {
  size: number
  animate: boolean
  reactive: boolean
  activity: number
  typingPulse: number
  typingIntensity: number
}

let webgl: boolean | undefined

const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software/i

/**
 * Whether this page has a hardware WebGL context; asked once, on a throwaway canvas. A software
 * rasteriser would spend a whole core on the animation, so it gets the still drawing too.
 */
export function webglAvailable(): boolean {
  if (webgl !== undefined) return webgl
  try {
    const probe = document.createElement('canvas')
    const context = probe.getContext('webgl2') ?? probe.getContext('webgl')
    const info = context?.getExtension('WEBGL_debug_renderer_info')
    const renderer = context && info ? String(context.getParameter(info.UNMASKED_RENDERER_WEBGL)) : ''
    webgl = context != null && !SOFTWARE_RENDERER.test(renderer)
    context?.getExtension('WEBGL_lose_context')?.loseContext()
  } catch {
    webgl = false
  }
  return webgl
}

function pageAccent(): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue('--velquist-accent').trim()
  return value || '#4a90d9'
}

export function useLogoScene(canvas: Ref<HTMLCanvasElement | null>, props: LogoProps) {
  const useWebgl = ref(webglAvailable())
  const scene = shallowRef<LogoScene | null>(null)
  const visibility = useDocumentVisibility()
  const { accentColor, resolvedTheme } = useAppearance()
  let unmounted = false

  const run = () => {
    const s = scene.value
    if (!s) return
    if (props.animate && visibility.value !== 'hidden') s.start()
    else s.stop()
  }

  onMounted(async () => {
    if (!useWebgl.value || !canvas.value) return
    const { LogoScene } = await import('./logoScene')
    if (unmounted || !canvas.value) return
    let created: LogoScene
    try {
      created = new LogoScene(canvas.value, { size: props.size, reactive: props.reactive })
    } catch {
      useWebgl.value = false
      return
    }
    created.setAccent(pageAccent())
    created.setActivity(props.activity)
    scene.value = created
    created.drawStill()
    run()
  })

  watch(visibility, run)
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
    if (!props.animate) scene.value?.drawStill()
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
