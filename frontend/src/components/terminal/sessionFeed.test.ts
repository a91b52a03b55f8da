import { describe, expect, it } from 'vitest'
import { HIDDEN_HOLD_CHARS, sessionFeed } from './sessionFeed'

const b64 = (text: string) => btoa(text)
const text = (parts: Uint8Array[]) => parts.map((bytes) => new TextDecoder().decode(bytes)).join('')

function harness(kept: { data: string; end: number } | null | Error) {
  const drawn: Uint8Array[] = []
  let answer!: () => void
  let clears = 0
  const feed = sessionFeed(
    (bytes) => drawn.push(bytes),
    (id) =>
      new Promise((resolve, reject) => {
        answer = () => (kept instanceof Error ? reject(kept) : resolve(id === 's' ? kept : null))
      }),
    () => {
      clears += 1
      drawn.length = 0
    },
  )
  return { feed, drawn, answer: () => answer(), clears: () => clears }
}

describe('a terminal view joining kept output with live chunks', () => {
  it.each([
    // Chunks that arrived while the kept output was on its way: those it already holds are
    // skipped, one it holds in part is cut, later ones drawn whole.
    {
      name: 'overlapping',
      kept: { data: b64('ready\r\nabc'), end: 10 },
      live: [
        ['ready\r\n', 7],
        ['abcde', 12],
        ['f', 13],
      ],
      out: 'ready\r\nabcdef',
    },
    {
      name: 'none kept',
      kept: null,
      live: [
        ['x', 1],
        ['y', 2],
      ],
      out: 'xy',
    },
    { name: 'fetch failed', kept: new Error('PTY session not found'), live: [['x', 1]], out: 'x' },
    { name: 'chunks without a count', kept: { data: b64('a'), end: 1 }, live: [['b', undefined]], out: 'ab' },
  ])('$name', async ({ kept, live, out }) => {
    const { feed, drawn, answer } = harness(kept as never)
    feed.push({ sessionId: 'other', data: b64('not mine'), end: 8 })
    const attached = feed.attach('s')
    for (const [data, end] of live)
      feed.push({ sessionId: 's', data: b64(data as string), end: end as number | undefined })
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

  it('a hidden view draws nothing, and shown again draws what came meanwhile once', async () => {
    const { feed, drawn, answer } = harness({ data: b64('ready\r\n'), end: 7 })
    const attached = feed.attach('s')
    answer()
    await attached
    feed.hide()
    feed.push({ sessionId: 's', data: b64('one\r\n'), end: 12 })
    feed.push({ sessionId: 't', data: b64('other'), end: 5 })
    feed.push({ sessionId: 's', data: b64('two\r\n'), end: 17 })
    expect(text(drawn)).toBe('ready\r\n')
    await feed.show()
    expect(text(drawn)).toBe('ready\r\none\r\ntwo\r\n')
    feed.push({ sessionId: 's', data: b64('three'), end: 22 })
    expect(text(drawn)).toBe('ready\r\none\r\ntwo\r\nthree')
  })

  it('hidden past its limit, it drops the held chunks and is drawn afresh from the kept output', async () => {
    const { feed, drawn, answer, clears } = harness({ data: b64('the kept screen'), end: 15 })
    const attached = feed.attach('s')
    answer()
    await attached
    feed.hide()
    const line = b64('x'.repeat(3000))
    let end = 15
    for (let held = 0; held <= HIDDEN_HOLD_CHARS; held += line.length)
      feed.push({ sessionId: 's', data: line, end: (end += 3000) })
    expect(text(drawn)).toBe('the kept screen')
    const shown = feed.show()
    // The session printed on while its kept output was on its way: drawn after it, once.
    feed.push({ sessionId: 's', data: b64('!'), end: 16 })
    answer()
    await shown
    expect(clears()).toBe(1)
    expect(text(drawn)).toBe('the kept screen!')
  })

  it('after the bridge was lost it draws the kept output afresh; a hidden view does so when shown', async () => {
    const { feed, drawn, answer, clears } = harness({ data: b64('screen'), end: 6 })
    const attached = feed.attach('s')
    answer()
    await attached
    const redrawn = feed.redraw()
    answer()
    await redrawn
    expect([clears(), text(drawn)]).toEqual([1, 'screen'])
    feed.hide()
    await feed.redraw()
    expect(clears()).toBe(1)
    const shown = feed.show()
    answer()
    await shown
    expect([clears(), text(drawn)]).toEqual([2, 'screen'])
  })

  it('a view hidden before it attached, then shown, draws as one never hidden', async () => {
    const { feed, drawn, answer } = harness({ data: b64('kept'), end: 4 })
    feed.hide()
    await feed.show()
    const attached = feed.attach('s')
    answer()
    await attached
    feed.push({ sessionId: 's', data: b64('!'), end: 5 })
    expect(text(drawn)).toBe('kept!')
  })
})
