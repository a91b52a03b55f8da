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
