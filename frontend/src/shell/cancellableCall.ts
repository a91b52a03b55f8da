// A call the user waits on that runs their own programs (a git hook may take long, or never end):
// after a few seconds the view offers Cancel, which ends what the call runs. The call then fails
// with its own message ("git commit failed: cancelled while the pre-commit hook was running"),
// which the view shows as it shows any failure. A call of several commands sends each through
// its guard, so that a Cancel pressed between two of them keeps the next from being sent.
import { ref } from 'vue'
import { FailureError } from '../lib/errors'
import { api, withCancelKey } from './api'
import { newId } from './ids'

export const CANCEL_OFFER_DELAY_MS = 3000

/** The message of a step that was not sent because Cancel had been pressed. */
export const CANCELLED_TEXT = 'Cancelled'

export interface CancelGuard {
  /** Sends one command of the call under its key; once Cancel was pressed, sends nothing and fails. */
  send<T>(start: () => Promise<T>): Promise<T>
  /** Whether Cancel was pressed during the call. */
  cancelled(): boolean
  /** The call is past what it can take back (a merge has landed): Cancel is no longer offered. */
  settle(): void
}

/** Sends `start` through `guard` when there is one. */
export const sendGuarded = <T>(guard: CancelGuard | undefined, start: () => Promise<T>): Promise<T> =>
  guard ? guard.send(start) : start()

/** A call's Cancel state; stores hold one as views do (through useCancellableCall). */
export function createCancellableCall(offerAfterMs = CANCEL_OFFER_DELAY_MS) {
  /** Cancel is offered: the call has run for a while. */
  const offered = ref(false)
  /** Cancel was pressed; the call has not answered yet. */
  const cancelling = ref(false)
  /** A call runs under this view's key. */
  const running = ref(false)
  let key: string | null = null
  let settled = false
  let pressed = false

  /** Runs `start` with a fresh key; it sends the long call under it with withCancelKey, or each of several through the guard. */
  async function run<T>(start: (key: string, guard: CancelGuard) => Promise<T>): Promise<T> {
    const mine = newId()
    key = mine
    settled = false
    pressed = false
    offered.value = false
    cancelling.value = false
    running.value = true
    const guard: CancelGuard = {
      send: (step) => {
        if (key === mine && pressed) return Promise.reject(new FailureError(CANCELLED_TEXT))
        return withCancelKey(mine, step)
      },
      cancelled: () => key === mine && pressed,
      settle: () => {
        if (key !== mine) return
        settled = true
        offered.value = false
      },
    }
    const timer = setTimeout(() => {
      if (key === mine && !settled) offered.value = true
    }, offerAfterMs)
    try {
      return await start(mine, guard)
    } finally {
      clearTimeout(timer)
      if (key === mine) {
        key = null
        offered.value = false
        cancelling.value = false
        running.value = false
      }
    }
  }

  async function cancel() {
    if (key === null || cancelling.value || settled) return
    cancelling.value = true
    pressed = true
    try {
      await api.cancelCall(key)
    } catch (error) {
      console.warn('[cancel] could not cancel the call:', error)
      cancelling.value = false
      pressed = false
    }
  }

  return { offered, cancelling, running, run, cancel }
}
