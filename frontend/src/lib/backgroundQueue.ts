// Questions the page asks for many workstreams at once in the background (how far a branch is
// behind, whether its work is merged, the "Apply all" count) each start several git runs. A project
// of a hundred workstreams asked them all at once: hundreds of git processes beside the page's own
// work as its view opened. They now share one queue that runs a few at a time, and each waits for
// the page to have drawn and gone idle, and for what the user is waiting on (a view's rows and
// messages being read) to be done, so what the user opened comes before them.

/** Resolves after the page's next frame once it is idle, or after `timeoutMs` at most. */
export function whenIdle(timeoutMs = 1000): Promise<void> {
  return new Promise((resolve) => {
    const idle = () =>
      typeof requestIdleCallback === 'function'
        ? requestIdleCallback(() => resolve(), { timeout: timeoutMs })
        : setTimeout(resolve, 0)
    if (
      typeof requestAnimationFrame === 'function' &&
      typeof document !== 'undefined' &&
      document.visibilityState === 'visible'
    )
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

let foreground = 0
let resumers: (() => void)[] = []
const foregroundDone = () =>
  foreground === 0 ? Promise.resolve() : new Promise<void>((resolve) => resumers.push(resolve))

/** Runs `work` as something the user waits on: background questions not yet started wait for it. */
export async function inForeground<T>(work: () => Promise<T>): Promise<T> {
  foreground++
  try {
    return await work()
  } finally {
    foreground--
    if (foreground === 0) {
      const waiting = resumers
      resumers = []
      for (const resume of waiting) resume()
    }
  }
}

const gitLimit = createLimiter(2)

/** Runs a background git question about one workstream once the page is idle, two at a time page-wide. */
export async function inBackground<T>(job: () => Promise<T>): Promise<T> {
  await whenIdle()
  return gitLimit(async () => {
    while (foreground > 0) {
      await foregroundDone()
      await whenIdle()
    }
    return job()
  })
}
