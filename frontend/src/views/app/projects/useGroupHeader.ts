// The group header's own state: the inline name editor and the context menu, which opens on a
// right click or from the keyboard (the Menu key, Shift+F10).
import { nextTick, ref, type Ref } from 'vue'

export function useGroupHeader(
  currentName: () => string,
  rename: (name: string) => void,
  input: Ref<HTMLInputElement | null>,
) {
  const editing = ref(false)
  const draft = ref('')
  const menu = ref<{ x: number; y: number } | null>(null)

  async function startEditing() {
    menu.value = null
    draft.value = currentName()
    editing.value = true
    await nextTick()
    input.value?.focus()
    input.value?.select()
  }

  /** Enter or leaving the field: renames only to a non-blank, different name. */
  function commit() {
    if (!editing.value) return
    editing.value = false
    const name = draft.value.trim()
    if (name !== '' && name !== currentName()) rename(name)
  }

  function cancel() {
    editing.value = false
  }

  function openMenu(event: MouseEvent) {
    event.preventDefault()
    // A context menu raised by the keyboard may come as a mouse event at (0, 0): place it under
    // the header instead.
    if (event.clientX === 0 && event.clientY === 0 && event.currentTarget instanceof HTMLElement) {
      openMenuUnder(event.currentTarget)
      return
    }
    menu.value = { x: event.clientX, y: event.clientY }
  }

  function openMenuUnder(element: HTMLElement) {
    const box = element.getBoundingClientRect()
    menu.value = { x: box.left + 16, y: box.bottom }
  }

  function closeMenu() {
    menu.value = null
  }

  return { editing, draft, menu, startEditing, commit, cancel, openMenu, openMenuUnder, closeMenu }
}
