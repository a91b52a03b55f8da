// Terminal input must reach the session in the order it was typed. The back end runs each call on
// a worker of its own, so two writes in flight at once can land swapped ("tpyed" for "typed"). Per
// session one write is in flight; what is typed meanwhile goes in the next, joined.

type Send<T> = (sessionId: string, data: string) => Promise<T>

interface Waiter<T> {
  resolve: (value: T) => void
  reject: (reason: unknown) => void
}

interface Queue<T> {
  pending: string
  waiters: Waiter<T>[]
}

/** Wraps `send` so each session's writes go one at a time, in call order; each caller learns how its own data fared. */
export function orderedWrites<T>(send: Send<T>): Send<T> {
  const queues = new Map<string, Queue<T>>()

  function flush(sessionId: string, queue: Queue<T>) {
    const { pending, waiters } = queue
    queue.pending = ''
    queue.waiters = []
    let sent: Promise<T>
    try {
      sent = send(sessionId, pending)
    } catch (error) {
      sent = Promise.reject(error)
    }
    sent
      .then(
        (value) => waiters.forEach((w) => w.resolve(value)),
        (error) => waiters.forEach((w) => w.reject(error)),
      )
      .finally(() => {
        if (queue.waiters.length) flush(sessionId, queue)
        else queues.delete(sessionId)
      })
  }

  return (sessionId, data) =>
    new Promise<T>((resolve, reject) => {
      const busy = queues.get(sessionId)
      if (busy) {
        busy.pending += data
        busy.waiters.push({ resolve, reject })
        return
      }
      const queue: Queue<T> = { pending: data, waiters: [{ resolve, reject }] }
      queues.set(sessionId, queue)
      flush(sessionId, queue)
    })
}
