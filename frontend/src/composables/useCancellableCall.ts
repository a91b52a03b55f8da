// A call the user waits on that runs their own programs (a git hook may take long, or never end):
// after a few seconds the view offers Cancel, which ends what the call runs. The call then fails
// with its own message ("git commit failed: cancelled while the pre-commit hook was running"),
// which the view shows as it shows any failure.
import { ref } from 'vue'
import { api } from '../shell/api'
import { newId } from '../shell/ids'

export const CANCEL_OFFER_DELAY_MS = 3000

export function useCancellableCall(offerAfterMs = CANCEL_OFFER_DELAY_MS) {
  /** Cancel is offered: the call has run for a while. */
  const offered = ref(false)
  /** Cancel was pressed; the call has not answered yet. */
  const cancelling = ref(false)
  let key: string | null = null

  /** Runs `start` with a fresh key; it sends the long call under it with withCancelKey. */
  async function run<T>(start: (key: string) => Promise<T>): Promise<T> {
    const mine = newId()
    key = mine
    offered.value = false
    cancelling.value = false
    const timer = setTimeout(() => {
      if (key === mine) offered.value = true
    }, offerAfterMs)
    try {
      return await start(mine)
    } finally {
      clearTimeout(timer)
      if (key === mine) {
        key = null
        offered.value = false
        cancelling.value = false
      }
    }
  }

  async function cancel() {
    if (key === null || cancelling.value) return
    cancelling.value = true
    try {
      await api.cancelCall(key)
    } catch (error) {
      console.warn('[cancel] could not cancel the call:', error)
      cancelling.value = false
    }
  }

  return { offered, cancelling, run, cancel }
}
