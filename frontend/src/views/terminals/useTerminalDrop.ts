// Files dropped on a terminal: each is saved as an attachment file and its path typed at the
// prompt, shell-quoted, so a blank or a quote in a name cannot split or end the word.
import { ref } from 'vue'
import { bytesToBase64, shellQuote } from '../../components/terminal/shellQuote'
import { api } from '../../shell/api'

export function useTerminalDrop(stagingId: () => string, type: (text: string) => void, prefix: () => string = () => '') {
  const over = ref(false)

  async function onDrop(event: DragEvent) {
    over.value = false
    const files = [...(event.dataTransfer?.files ?? [])]
    if (files.length === 0) return
    event.preventDefault()
    const paths: string[] = []
    for (const file of files) {
      try {
        const data = bytesToBase64(new Uint8Array(await file.arrayBuffer()))
        const path = await api.saveDroppedFile(stagingId(), data, file.name)
        if (path) paths.push(path)
      } catch (error) {
        console.warn('[terminal] dropped file not saved:', error)
      }
    }
    if (paths.length) type(paths.map((p) => prefix() + shellQuote(p)).join(' '))
  }

  function onDragOver(event: DragEvent) {
    if (!event.dataTransfer?.types.includes('Files')) return
    event.preventDefault()
    over.value = true
  }

  return { over, onDrop, onDragOver, onDragLeave: () => (over.value = false) }
}
