import { describe, expect, it } from 'vitest'
import { orderedWrites } from './orderedWrites'

/** A sender whose calls stay open until the test settles them. */
function heldSender() {
  const calls: { sessionId: string; data: string; settle: (error?: Error) => void }[] = []
  const send = (sessionId: string, data: string) =>
    new Promise<string>((resolve, reject) => {
      calls.push({ sessionId, data, settle: (error) => (error ? reject(error) : resolve(data)) })
    })
  return { calls, send }
}
const tick = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('ordered terminal writes', () => {
  it('keeps one write per session in flight and joins what is typed meanwhile, in order', async () => {
    const { calls, send } = heldSender()
    const write = orderedWrites(send)
    const done = ['e', 'c', 'h', 'o'].map((key) => write('s1', key))
    expect(calls.map((c) => c.data)).toEqual(['e'])
    calls[0]!.settle()
    await tick()
    expect(calls.map((c) => c.data)).toEqual(['e', 'cho'])
    calls[1]!.settle()
    expect(await Promise.all(done)).toEqual(['e', 'cho', 'cho', 'cho'])
    // With nothing in flight the next key goes at once.
    void write('s1', '\n')
    expect(calls.map((c) => c.data)).toEqual(['e', 'cho', '\n'])
  })

  it('does not hold one session back for another', () => {
    const { calls, send } = heldSender()
    const write = orderedWrites(send)
    void write('s1', 'a')
    void write('s2', 'b')
    expect(calls.map((c) => [c.sessionId, c.data])).toEqual([
      ['s1', 'a'],
      ['s2', 'b'],
    ])
  })

  it('rejects only the callers of a failed write and goes on with the next', async () => {
    const { calls, send } = heldSender()
    const write = orderedWrites(send)
    const first = write('s1', 'a')
    const second = write('s1', 'b')
    calls[0]!.settle(new Error('session ended'))
    await expect(first).rejects.toThrow('session ended')
    await tick()
    expect(calls.map((c) => c.data)).toEqual(['a', 'b'])
    calls[1]!.settle()
    await expect(second).resolves.toBe('b')
  })

  it('turns a sender that throws into a rejection', async () => {
    const write = orderedWrites(() => {
      throw new Error('no bridge')
    })
    await expect(write('s1', 'a')).rejects.toThrow('no bridge')
    await expect(write('s1', 'b')).rejects.toThrow('no bridge')
  })
})
