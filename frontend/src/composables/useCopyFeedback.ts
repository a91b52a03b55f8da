// Copies text to the clipboard and remembers which button did it for two seconds, so that button
// alone can read "Copied!".
import { ref } from 'vue'

export function useCopyFeedback(durationMs = 2000) {
  const copiedKey = ref<string | null>(null)
  let timer: ReturnType<typeof setTimeout> | undefined

  async function copy(key: string, text: string) {
    try {
      await navigator.clipboard.writeText(text)
    } catch (error) {
      console.warn('[clipboard] copy failed:', error)
      return
    }
    copiedKey.value = key
    clearTimeout(timer)
    timer = setTimeout(() => (copiedKey.value = null), durationMs)
  }

  return { copiedKey, copy }
}
