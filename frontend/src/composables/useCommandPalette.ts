// The quick-launch palette's open flag, shared by the shortcut, the palette and anything that
// wants to open it.
import { readonly, ref } from 'vue'

const isOpen = ref(false)

export function useCommandPalette() {
  return {
    isOpen: readonly(isOpen),
    open: () => (isOpen.value = true),
    close: () => (isOpen.value = false),
    toggle: () => (isOpen.value = !isOpen.value),
  }
}
