import { describe, expect, it } from 'vitest'
import { createLimiter, inBackground, inForeground, whenIdle } from './backgroundQueue'

describe('a limiter', () => {
  it.each([1, 2, 3])(
    'runs every job, at most %i at once, and answers each its own result or failure',
    async (limit) => {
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
      expect(answers.map((a) => (a.status === 'fulfilled' ? a.value : (a.reason as Error).message))).toEqual([
        0,
        10,
        20,
        'three',
        40,
        50,
        60,
        70,
      ])
      // Once all are done the places are free again.
      expect(await run(async () => 'again')).toBe('again')
    },
  )
})

describe('background questions', () => {
  it('wait for what the user waits on, and then all run', async () => {
    const order: string[] = []
    let finishView!: () => void
    const view = inForeground(() =>
      new Promise<void>((resolve) => (finishView = resolve)).then(() => void order.push('view')),
    )
    const asked = Array.from({ length: 3 }, (_, i) => inBackground(async () => void order.push(`git ${i}`)))
    // Past the idle moments they wait for, none has started while the view is read.
    for (let i = 0; i < 3; i++) await whenIdle()
    expect(order).toEqual([])
    finishView()
    await Promise.all([view, ...asked])
    expect(order[0]).toBe('view')
    expect(order.slice(1).sort()).toEqual(['git 0', 'git 1', 'git 2'])
  })
})
