// For page benchmarks: runs `work` under the page's CPU profiler and a trace when `dir` is set,
// writing dir/<name>.cpuprofile (Chrome DevTools) and dir/<name>.trace.json (its Performance panel).
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

/** The directory given with --profile, or null. */
export const profileDir = () => {
  const at = process.argv.indexOf('--profile')
  return at >= 0 ? process.argv[at + 1] : null
}

export async function profiled(page, dir, name, work) {
  if (!dir) return work()
  mkdirSync(dir, { recursive: true })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  const browser = page.context().browser()
  await browser.startTracing(page, { path: join(dir, `${name}.trace.json`), categories: ['devtools.timeline'] })
  try {
    return await work()
  } finally {
    await browser.stopTracing()
    const { profile } = await cdp.send('Profiler.stop')
    writeFileSync(join(dir, `${name}.cpuprofile`), JSON.stringify(profile))
    await cdp.detach()
  }
}
