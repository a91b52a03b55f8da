// Loads the diff of one file of a working copy in a mode ("unstaged", "staged", "commit:<hash>",
// "against_base"); only the answer to the latest request is kept.
import { reactive } from 'vue'
import { FailureError, messageOf } from '../../lib/errors'
import { api } from '../../shell/api'

export interface LoadedDiff {
  oldText: string
  newText: string
  isNewFile: boolean
  loading: boolean
  error: string | null
}

export function useFileDiff() {
  const diff = reactive<LoadedDiff>({ oldText: '', newText: '', isNewFile: false, loading: false, error: null })
  let latest = 0

  /** `quiet`: the diff on screen stays until the new one is in (a refresh, not a new choice). */
  async function load(rootPath: string | null | undefined, filePath: string, mode: string, quiet = false) {
    const mine = ++latest
    if (!quiet) {
      diff.loading = true
      diff.error = null
    }
    try {
      if (!rootPath) throw new FailureError('No worktree path available')
      const answer = await api.getFileDiff(rootPath, filePath, mode)
      if (mine !== latest) return
      diff.oldText = answer?.oldContent ?? ''
      diff.newText = answer?.newContent ?? ''
      diff.isNewFile = answer?.isNewFile ?? false
      diff.error = null
    } catch (error) {
      if (mine !== latest) return
      diff.error = messageOf(error)
      diff.oldText = ''
      diff.newText = ''
    } finally {
      if (mine === latest) diff.loading = false
    }
  }

  function clear() {
    latest++
    Object.assign(diff, { oldText: '', newText: '', isNewFile: false, loading: false, error: null })
  }

  return { diff, load, clear }
}
