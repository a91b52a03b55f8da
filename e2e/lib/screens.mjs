// One screen shot in both themes at the two window sizes users meet most: the wide desktop and a
// small laptop window. The page is left at 1400×900 in the theme it had.
import { screenshot } from './app.mjs'

export const SIZES = [
  { width: 1400, height: 900 },
  { width: 1000, height: 700 },
]

export async function screens(page, name) {
  const shots = []
  for (const { width, height } of SIZES) {
    await page.setViewportSize({ width, height })
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme)
      shots.push(await screenshot(page, `${name}-${width}-${scheme}`))
    }
  }
  await page.setViewportSize(SIZES[0])
  await page.emulateMedia({ colorScheme: null })
  return shots
}
