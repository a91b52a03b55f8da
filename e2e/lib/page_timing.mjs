// For page benchmarks on a shared machine: the page's main-thread CPU time while work runs (Chrome's ThreadTime
// metric; frame times there also count the time the page waited for a core), and a wait for the page to settle.
export async function mainThreadCpu(page, work) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value
  try {
    const before = await threadTime()
    const result = await work()
    return { result, cpuMs: ((await threadTime()) - before) * 1000 }
  } finally {
    await cdp.detach()
  }
}

/** Resolves once the page has drawn a frame and then had an idle moment: the work a step set off is done. */
export const pageSettled = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => requestIdleCallback(() => resolve(null), { timeout: 10_000 }))),
      ),
  )

/**
 * Resolves once the page has drawn `frames` frames in a row, each within `underMs` of the last: the
 * work a new view sets off (first measuring, background parsing) has run its course. Gives up after
 * `timeoutMs`. Answers how long it waited and whether the page got there.
 */
export const framesSteady = (page, { frames = 10, underMs = 20, timeoutMs = 15_000 } = {}) =>
  page.evaluate(
    ([count, under, limit]) =>
      new Promise((resolve) => {
        const started = performance.now()
        let previous = started
        let run = 0
        const tick = (now) => {
          run = now - previous < under ? run + 1 : 0
          previous = now
          if (run >= count) resolve({ waitedMs: Math.round(now - started), steady: true })
          else if (now - started > limit) resolve({ waitedMs: Math.round(now - started), steady: false })
          else requestAnimationFrame(tick)
        }
        requestAnimationFrame(tick)
      }),
    [frames, underMs, timeoutMs],
  )
