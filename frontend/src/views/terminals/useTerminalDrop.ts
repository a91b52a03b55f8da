// Files dropped on a shell terminal: each is saved as an attachment file and its path typed at the
// prompt, shell-quoted, so a blank, a quote or a "$(...)" in a name cannot split or end the word.
// The files stay while the shell may still use the typed paths; `release` lets them go.
import { ref } from 'vue'
import { shellQuote } from '../../components/terminal/shellQuote'
import { messageOf } from '../../lib/errors'
import { api } from '../../shell/api'
import { ATTACHMENT_LIMIT, readForUpload, tooLargeMessage } from '../integration/attachmentRules'
import { holdStaging, releaseStaging } from '../integration/stagingFolders'

export function useTerminalDrop(
  stagingId: () => string,
  type: (text: string) => void,
  prefix: () => string = () => '',
) {
  const over = ref(false)
  const error = ref<string | null>(null)
  let holding: string | null = null

  async function onDrop(event: DragEvent) {
    over.value = false
    const files = [...(event.dataTransfer?.files ?? [])]
    if (files.length === 0) return
    event.preventDefault()
    error.value = null
    const id = stagingId()
    const paths: string[] = []
    try {
      for (const file of files) if (file.size > ATTACHMENT_LIMIT) throw tooLargeMessage(file.name, file.size)
      holding = id
      await holdStaging(id, `terminal-${id}`)
      for (const file of files) {
        const path = await api.saveDroppedFile(id, await readForUpload(file, file.name), file.name)
        if (path) paths.push(path)
      }
    } catch (e) {
      error.value = messageOf(e)
      return
    }
    if (paths.length) type(paths.map((p) => prefix() + shellQuote(p)).join(' '))
  }

  function onDragOver(event: DragEvent) {
    if (!event.dataTransfer?.types.includes('Files')) return
    event.preventDefault()
    event.dataTransfer.dropEffect = 'copy'
    over.value = true
  }

  function release() {
    if (holding) releaseStaging(holding, `terminal-${holding}`)
    holding = null
  }

  return { over, error, onDrop, onDragOver, onDragLeave: () => (over.value = false), release }
}
