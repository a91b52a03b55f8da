// The page's one registry of keyboard shortcuts. Every screen registers its entries here so the
// shortcuts dialog can list them all; entries are never removed.
import { useEventListener } from '@vueuse/core'
import { readonly, ref, shallowReactive } from 'vue'
import { matchesBinding, type KeyBinding } from '../lib/shortcutMatch'

export interface ShortcutEntry {
  id: string
  label: string
  keys: string[]
  handler: () => void
}

const entries = shallowReactive<ShortcutEntry[]>([])
const dialogOpen = ref(false)

/** Adds an entry; a second entry with the same id is ignored. */
export function register(entry: ShortcutEntry) {
  if (entries.some((existing) => existing.id === entry.id)) return
  entries.push(entry)
}

/**
 * Fires `handler` for matching key presses on the window (repeats included) and suppresses the
 * press's default action. The listener lives as long as the calling component's scope.
 */
export function bind(key: string, modifiers: Omit<KeyBinding, 'key'>, handler: () => void) {
  const binding: KeyBinding = { key, ...modifiers }
  return useEventListener(window, 'keydown', (event: KeyboardEvent) => {
    if (!matchesBinding(event, binding)) return
    event.preventDefault()
    handler()
  })
}

export function toggleDialog() {
  dialogOpen.value = !dialogOpen.value
}

export function closeDialog() {
  dialogOpen.value = false
}

export function useShortcuts() {
  return { entries: readonly(entries), dialogOpen: readonly(dialogOpen), register, bind, toggleDialog, closeDialog }
}
