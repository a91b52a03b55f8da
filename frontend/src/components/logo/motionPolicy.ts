// When the page may animate. A software rasteriser (Mesa's llvmpipe under Xvfb, SwiftShader in a
// headless browser) spends a whole core on a WebGL animation and drops blurred backdrops to a few
// frames per second, so such pages get still drawings and no blur. The desktop shell knows how its
// web view renders and says so in `window.__velquist.rendering`; a plain browser is asked through
// WebGL's renderer name.
import { useDocumentVisibility, usePreferredReducedMotion, useWindowFocus } from '@vueuse/core'
import { computed, effectScope } from 'vue'

const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software|basic render/i

export type Rendering = 'hardware' | 'software' | 'unknown'

/** What the shell reports, when it knows. */
function shellRendering(): Rendering {
  const value =
    typeof window === 'undefined' ? undefined : (window.__velquist as { rendering?: unknown } | undefined)?.rendering
  return value === 'hardware' || value === 'software' ? value : 'unknown'
}

/** The WebGL renderer's name on a throwaway canvas; '' when unavailable or masked. */
function probeWebgl(): { context: boolean; renderer: string } {
  try {
    const probe = document.createElement('canvas')
    const context = probe.getContext('webgl2') ?? probe.getContext('webgl')
    if (!context) return { context: false, renderer: '' }
    const info = context.getExtension('WEBGL_debug_renderer_info')
    const renderer = info ? String(context.getParameter(info.UNMASKED_RENDERER_WEBGL)) : ''
    context.getExtension('WEBGL_lose_context')?.loseContext()
    return { context: true, renderer }
  } catch {
    return { context: false, renderer: '' }
  }
}

let gpu: boolean | undefined

/** Whether WebGL is drawn by a GPU; decided once per page. */
export function webglOnGpu(): boolean {
  if (gpu !== undefined) return gpu
  const told = shellRendering()
  if (told === 'software') return (gpu = false)
  const { context, renderer } = probeWebgl()
  gpu = context && (told === 'hardware' || !SOFTWARE_RENDERER.test(renderer))
  return gpu
}

let painted: Promise<void> | undefined

/**
 * Resolves once the page has painted its first frame (or after half a second, for a page that
 * never paints, such as a hidden one), so costly start-up work stays out of the first paint.
 */
export function afterFirstPaint(): Promise<void> {
  painted ??= new Promise((resolve) => {
    const done = () => setTimeout(resolve, 0)
    const fallback = setTimeout(resolve, 500)
    requestAnimationFrame(() => {
      clearTimeout(fallback)
      done()
    })
  })
  return painted
}

/** Marks the root element so the style sheet can drop blur and drifting on a software renderer. */
export function markRendering(root: HTMLElement = document.documentElement) {
  root.dataset.rendering = webglOnGpu() ? 'gpu' : 'software'
}

// Page-wide signals, made once and kept for the page's life.
const scope = effectScope(true)
const signals = scope.run(() => {
  const visibility = useDocumentVisibility()
  const focused = useWindowFocus()
  const reducedMotion = usePreferredReducedMotion()
  /** Animation is worth its cost only while someone can see it and wants it. */
  const mayAnimate = computed(() => visibility.value !== 'hidden' && focused.value && reducedMotion.value !== 'reduce')
  return { mayAnimate, reducedMotion }
})!

export const mayAnimate = signals.mayAnimate
export const prefersReducedMotion = computed(() => signals.reducedMotion.value === 'reduce')

/** Frames per second the logo is drawn at while it animates. */
export const LOGO_FPS = 30
