import { describe, expect, it } from 'vitest'
import { createLimiter } from './backgroundQueue'

describe('a limiter', () => {
  it.each([1, 2, 3])('runs every job, at most %i at once, and answers each its own result or failure', async (limit) => {
    const run = createLimiter(limit)
    let running = 0
    let most = 0
    const job = (i: number) => async () => {
      running++
      most = Math.max(most, running)
      await new Promise((resolve) => setTimeout(resolve, 1))
      running--
      if (i === 3) throw new Error('three')
      return i * 10
    }
    const answers = await Promise.allSettled(Array.from({ length: 8 }, (_, i) => run(job(i))))
    expect(most).toBe(limit)
    expect(answers.map((a) => (a.status === 'fulfilled' ? a.value : (a.reason as Error).message))).toEqual([0, 10, 20, 'three', 40, 50, 60, 70])
    // Once all are done the places are free again.
    expect(await run(async () => 'again')).toBe('again')
  })
})
