// The snapshots of each workstream's terminal screen text, kept in `terminal_transcripts`, and the
// latest of each as the transcript view last read it.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { insertTranscript, latestTranscript } from '../../shell/db/terminalTranscripts'
import { nowMs } from '../../shell/ids'

export const useWorkstreamTranscriptsStore = defineStore('workstreamTranscripts', () => {
  const transcriptByWorkstream = ref<Record<string, string>>({})

  async function saveTranscript(id: string, text: string): Promise<void> {
    await insertTranscript(id, text, nowMs())
    transcriptByWorkstream.value = { ...transcriptByWorkstream.value, [id]: text }
  }

  async function loadTranscript(id: string): Promise<string | undefined> {
    const known = transcriptByWorkstream.value[id]
    if (known !== undefined) return known
    const text = await latestTranscript(id)
    if (text !== undefined) transcriptByWorkstream.value = { ...transcriptByWorkstream.value, [id]: text }
    return text
  }

  return { transcriptByWorkstream, saveTranscript, loadTranscript }
})
