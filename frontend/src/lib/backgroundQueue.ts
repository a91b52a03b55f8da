// Questions the page asks for many workstreams at once in the background (how far a branch is
// behind, whether its work is merged, the "Apply all" count) each start several git runs. A project
// of a hundred workstreams asked them all at once: hundreds of git processes beside the page's own
// work as its view opened. They now share one queue that runs a few at a time, and each waits for
// the page to have drawn and gone idle first, so what the user opened comes before them.

/** Resolves after the page's next frame once it is idle, or after `timeoutMs` at most. */
export function whenIdle(timeoutMs = 1000): Promise<void> {
  return new Promise((resolve) => {
    const idle = () =>
      typeof requestIdleCallback === 'function' ? requestIdleCallback(() => resolve(), { timeout: timeoutMs }) : setTimeout(resolve, 0)
    if (typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && document.visibilityState === 'visible')
      requestAnimationFrame(idle)
    else idle()
  })
}

/** Runs jobs with at most `limit` of them under way; each answers what its job answered. */
export function createLimiter(limit: number) {
  let running = 0
  const waiting: (() => void)[] = []
  return async function run<T>(job: () => Promise<T>): Promise<T> {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve))
    else running++
    try {
      return await job()
    } finally {
      // The next job takes this one's place; with none waiting, the place is freed.
      const next = waiting.shift()
      if (next) next()
      else running--
    }
  }
}

const gitLimit = createLimiter(2)

/** Runs a background git question about one workstream once the page is idle, two at a time page-wide. */
export async function inBackground<T>(job: () => Promise<T>): Promise<T> {
  await whenIdle()
  return gitLimit(job)
}
