// Making a workstream's worktree (a new one, or one re-opened from its branch) runs the user's
// post-checkout hook, which may take long or never end. One such call is waited on at a time, as
// one start is: the project view shows it, with Cancel once it has run a while.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { FailureError, messageOf } from '../../lib/errors'
import { createCancellableCall } from '../../shell/cancellableCall'

/** The worktree call was cancelled: nothing was made (the back end took back what it had begun). */
export class WorktreeCancelledError extends FailureError {
  override name = 'WorktreeCancelledError'
}

export interface WorktreeWait {
  workstreamId: string
  /** What the view says while it waits: "Creating the worktree of fix-login...". */
  label: string
}

export const useWorktreeCallStore = defineStore('worktreeCall', () => {
  const call = createCancellableCall()
  const waiting = ref<WorktreeWait | null>(null)
  let made = 0

  /**
   * Sends `start` (one create or re-open command) under the call's cancel key. A failure after
   * Cancel was pressed is a WorktreeCancelledError with the back end's message; an answer that
   * came in spite of the Cancel is the answer (the worktree was made, and is used).
   */
  async function make<T>(workstreamId: string, label: string, start: () => Promise<T>): Promise<T> {
    const mine = ++made
    waiting.value = { workstreamId, label }
    try {
      return await call.run(async (_key, guard) => {
        try {
          return await guard.send(start)
        } catch (error) {
          if (guard.cancelled()) throw new WorktreeCancelledError(messageOf(error), { cause: error })
          throw error
        }
      })
    } finally {
      if (made === mine) waiting.value = null
    }
  }

  return { call, waiting, make, cancel: () => call.cancel() }
})
