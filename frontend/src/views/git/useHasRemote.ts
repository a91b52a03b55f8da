// Whether a project's repository has the remote "origin" that pushes go to; null until known (or
// when the question failed), so a push is offered until the answer says there is nowhere to push.
import { ref, watch, type Ref } from 'vue'
import { api } from '../../shell/api'

export const NO_REMOTE_TEXT = 'No remote to push to — this repository has no "origin"'

export function useHasRemote(projectPath: () => string | null | undefined): Ref<boolean | null> {
  const hasRemote = ref<boolean | null>(null)
  watch(
    projectPath,
    async (path) => {
      hasRemote.value = null
      if (!path) return
      try {
        const answer = (await api.gitHasRemote(path)) ?? null
        if (projectPath() === path) hasRemote.value = answer
      } catch {
        // Unknown: the push stays offered and says what went wrong if it fails.
      }
    },
    { immediate: true },
  )
  return hasRemote
}
