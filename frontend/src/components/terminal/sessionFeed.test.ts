import { describe, expect, it } from 'vitest'
import { sessionFeed } from './sessionFeed'

const b64 = (text: string) => btoa(text)
const text = (parts: Uint8Array[]) => parts.map((bytes) => new TextDecoder().decode(bytes)).join('')

function harness(kept: { data: string; end: number } | null | Error) {
  const drawn: Uint8Array[] = []
  let answer!: () => void
  const feed = sessionFeed(
    (bytes) => drawn.push(bytes),
    (id) =>
      new Promise((resolve, reject) => {
        answer = () => (kept instanceof Error ? reject(kept) : resolve(id === 's' ? kept : null))
      }),
  )
  return { feed, drawn, answer: () => answer() }
}

describe('a terminal view joining kept output with live chunks', () => {
  it.each([
    // Chunks that arrived while the kept output was on its way: those it already holds are
    // skipped, one it holds in part is cut, later ones drawn whole.
    { name: 'overlapping', kept: { data: b64('ready\r\nabc'), end: 10 }, live: [['ready\r\n', 7], ['abcde', 12], ['f', 13]], out: 'ready\r\nabcdef' },
    { name: 'none kept', kept: null, live: [['x', 1], ['y', 2]], out: 'xy' },
    { name: 'fetch failed', kept: new Error('PTY session not found'), live: [['x', 1]], out: 'x' },
    { name: 'chunks without a count', kept: { data: b64('a'), end: 1 }, live: [['b', undefined]], out: 'ab' },
  ])('$name', async ({ kept, live, out }) => {
    const { feed, drawn, answer } = harness(kept as never)
    feed.push({ sessionId: 'other', data: b64('not mine'), end: 8 })
    const attached = feed.attach('s')
    for (const [data, end] of live) feed.push({ sessionId: 's', data: b64(data as string), end: end as number | undefined })
    answer()
    await attached
    expect(text(drawn)).toBe(out)
  })

  it('draws live chunks straight once attached, skipping repeats and other sessions', async () => {
    const { feed, drawn, answer } = harness({ data: b64('hi'), end: 2 })
    const attached = feed.attach('s')
    answer()
    await attached
    feed.push({ sessionId: 's', data: b64('hi'), end: 2 })
    feed.push({ sessionId: 't', data: b64('zz'), end: 2 })
    feed.push({ sessionId: 's', data: b64('!'), end: 3 })
    expect(text(drawn)).toBe('hi!')
  })
})
