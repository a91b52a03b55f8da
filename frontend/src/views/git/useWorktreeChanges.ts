// The changes of one working copy, fetched when its path is set and every 3 s while a view shows
// it. A failed poll keeps the last answer.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { messageOf } from '../../lib/errors'
import type { WorktreeChanges } from '../../shell/answers'
import { api } from '../../shell/api'

export const POLL_MS = 3000

export function useWorktreeChanges(rootPath: Ref<string | null | undefined>) {
  const changes = ref<WorktreeChanges | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  let timer: ReturnType<typeof setInterval> | undefined
  // An answer for a path that is no longer shown is dropped.
  let asked: string | null = null
  let lastText = ''

  async function refresh() {
    const path = rootPath.value
    if (!path) return
    asked = path
    loading.value = true
    try {
      const answer = await api.getWorktreeChanges(path)
      if (asked === path && rootPath.value === path && answer) {
        // An unchanged answer keeps the old object, so a long list is not drawn again every poll.
        const text = JSON.stringify(answer)
        if (text !== lastText || !changes.value) changes.value = answer
        lastText = text
        error.value = null
      }
    } catch (e) {
      if (rootPath.value === path) error.value = messageOf(e)
    } finally {
      loading.value = false
    }
  }

  function stop() {
    clearInterval(timer)
    timer = undefined
  }

  watch(
    rootPath,
    (path) => {
      stop()
      changes.value = null
      lastText = ''
      error.value = null
      if (!path) return
      void refresh()
      timer = setInterval(() => void refresh(), POLL_MS)
    },
    { immediate: true },
  )
  onBeforeUnmount(stop)

  return { changes, loading, error, refresh, stop }
}
