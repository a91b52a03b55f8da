// Short messages at the bottom of the window for actions whose result has no place of its own on
// screen (a launch from the palette, a drag in the rail): a failure the user caused is always shown,
// never only logged. The queue lives here so stores can post to it; components read it through
// useToasts.
import { readonly, shallowReactive } from 'vue'
import { messageOf } from '../lib/errors'

export interface Toast {
  id: number
  kind: 'error' | 'info'
  /** What was being done, such as "Launch failed". */
  title: string
  message: string
}

const toasts = shallowReactive<Toast[]>([])
const timers = new Map<number, ReturnType<typeof setTimeout>>()
let nextId = 1
const MAX_SHOWN = 4
const ERROR_MS = 8000
const INFO_MS = 4000

export function dismissToast(id: number) {
  clearTimeout(timers.get(id))
  timers.delete(id)
  const at = toasts.findIndex((t) => t.id === id)
  if (at >= 0) toasts.splice(at, 1)
}

function push(kind: Toast['kind'], title: string, message: string): number {
  // The same failure twice in a row (a key held down) is shown once, its timer restarted.
  const last = toasts[toasts.length - 1]
  if (last && last.kind === kind && last.title === title && last.message === message) dismissToast(last.id)
  const id = nextId++
  toasts.push({ id, kind, title, message })
  while (toasts.length > MAX_SHOWN) dismissToast(toasts[0]!.id)
  timers.set(
    id,
    setTimeout(() => dismissToast(id), kind === 'error' ? ERROR_MS : INFO_MS),
  )
  return id
}

/** Shows a failure, and logs it when given the flow's tag; `error` is any rejection value. */
export function showError(title: string, error: unknown, tag?: string): number {
  if (tag) console.warn(tag, `${title}:`, error)
  return push('error', title, messageOf(error))
}

export function showInfo(title: string, message = ''): number {
  return push('info', title, message)
}

/**
 * Wraps a user action so its failure reaches the screen: resolves to the action's value, or to
 * undefined after showing the error.
 */
export async function reportFailure<T>(title: string, action: () => Promise<T>, tag?: string): Promise<T | undefined> {
  try {
    return await action()
  } catch (error) {
    showError(title, error, tag)
    return undefined
  }
}

/** The toasts on screen, oldest first. */
export const shownToasts = readonly(toasts)
