// Long conversations stay cheap: a row renders its content only once it comes within a screen of
// the visible part, and keeps its measured height as a placeholder when it leaves again.
import { inject, onBeforeUnmount, onMounted, provide, ref, type InjectionKey, type Ref } from 'vue'

type Watcher = (near: boolean, entry: IntersectionObserverEntry) => void
interface NearScreen {
  observe(element: Element, watcher: Watcher): () => void
}

const KEY: InjectionKey<NearScreen> = Symbol('near-screen')

/** Called by the scrolling container: one observer for all its rows. */
export function provideNearScreen(scroller: Ref<HTMLElement | null>) {
  const watchers = new Map<Element, Watcher>()
  let observer: IntersectionObserver | undefined
  const ensure = () => {
    if (observer || typeof IntersectionObserver === 'undefined') return observer
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) watchers.get(entry.target)?.(entry.isIntersecting, entry)
      },
      { root: scroller.value, rootMargin: '100% 0px' },
    )
    for (const element of watchers.keys()) observer.observe(element)
    return observer
  }
  provide(KEY, {
    observe(element, watcher) {
      watchers.set(element, watcher)
      if (observer) observer.observe(element)
      else ensure()
      return () => {
        watchers.delete(element)
        observer?.unobserve(element)
      }
    },
  })
  onMounted(ensure)
  onBeforeUnmount(() => observer?.disconnect())
}

/**
 * Whether the row is near the screen. Without an observer (tests, old engines) every row counts as
 * near. `height` is the last height the row had while shown.
 */
export function useNearScreen(element: Ref<HTMLElement | null>, initiallyNear = false) {
  const context = inject(KEY, null)
  const near = ref(initiallyNear || !context || typeof IntersectionObserver === 'undefined')
  const height = ref<number | null>(null)
  let stop: (() => void) | undefined
  onMounted(() => {
    if (!context || !element.value) return
    stop = context.observe(element.value, (isNear) => {
      if (!isNear && near.value && element.value) height.value = element.value.offsetHeight
      near.value = isNear
    })
  })
  onBeforeUnmount(() => stop?.())
  return { near, height }
}
