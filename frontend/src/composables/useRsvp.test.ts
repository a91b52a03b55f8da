import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { focusIndex, useRsvp } from './useRsvp'

function reader(initial = '') {
  const source = ref<string | null>(initial)
  const scope = effectScope()
  const rsvp = scope.run(() => useRsvp(source))!
  return { source, rsvp, scope }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the thinking reader', () => {
  it.each([
    ['a', 0],
    ['think', 1],
    ['reasoning', 2],
    ['understanding', 3],
    ['abcdefghijklmnopqrst', 9],
  ])('rests the eye on letter %s -> %i', (word, index) => {
    expect(focusIndex(word)).toBe(index)
  })

  it('shows each word for its interval, twice as long after a full stop', () => {
    const { rsvp } = reader()
    rsvp.play('Hello world. Again')
    expect(rsvp.currentWord.value).toEqual({ text: 'Hello', focus: 1 })
    vi.advanceTimersByTime(149)
    expect(rsvp.currentWord.value?.text).toBe('Hello')
    vi.advanceTimersByTime(1)
    expect(rsvp.currentWord.value?.text).toBe('world.')
    vi.advanceTimersByTime(299)
    expect(rsvp.currentWord.value?.text).toBe('world.')
    vi.advanceTimersByTime(1)
    expect(rsvp.currentWord.value?.text).toBe('Again')
    vi.advanceTimersByTime(150)
    expect(rsvp.done.value).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('keeps the speed within 100 and 800 words per minute', () => {
    const { rsvp } = reader()
    for (let i = 0; i < 10; i++) rsvp.adjustWpm(50)
    expect(rsvp.wpm.value).toBe(800)
    for (let i = 0; i < 20; i++) rsvp.adjustWpm(-50)
    expect(rsvp.wpm.value).toBe(100)
  })

  it('goes on with the fourth word when a caught-up source grows, without a restart', async () => {
    const { source, rsvp } = reader('one two three')
    await nextTick()
    vi.advanceTimersByTime(450)
    expect(rsvp.done.value).toBe(true)
    source.value = 'one two three four five six seven eight nine ten'
    await nextTick()
    expect(rsvp.currentWord.value?.text).toBe('four')
    expect(rsvp.progress.value).toBe(30)
    vi.advanceTimersByTime(150)
    expect(rsvp.currentWord.value?.text).toBe('five')
    // One step pending at a time, however often the source changes.
    source.value += ' eleven'
    await nextTick()
    source.value += ' twelve'
    await nextTick()
    expect(vi.getTimerCount()).toBe(1)
  })

  it('a source with no more words than shown leaves the list alone', async () => {
    const { source, rsvp } = reader('alpha beta gamma')
    await nextTick()
    source.value = 'alpha beta'
    await nextTick()
    expect(rsvp.wordCount.value).toBe(3)
    expect(rsvp.capturedText.value).toBe('alpha beta')
  })

  it('pausing at the last word and resuming after the end starts over from the first', () => {
    const { rsvp } = reader()
    rsvp.play('a b')
    vi.advanceTimersByTime(150)
    expect(rsvp.currentWord.value?.text).toBe('b')
    rsvp.togglePause()
    expect(vi.getTimerCount()).toBe(0)
    rsvp.togglePause()
    vi.advanceTimersByTime(150)
    expect(rsvp.done.value).toBe(true)
    rsvp.togglePause()
    rsvp.togglePause()
    expect(rsvp.currentWord.value?.text).toBe('a')
  })

  it('an emptied source ends streaming but keeps the words; dismiss empties them', async () => {
    const { source, rsvp } = reader('some thinking text')
    await nextTick()
    expect(rsvp.streaming.value).toBe(true)
    source.value = ''
    await nextTick()
    expect(rsvp.streaming.value).toBe(false)
    expect(rsvp.wordCount.value).toBe(3)
    expect(rsvp.capturedText.value).toBe('some thinking text')
    rsvp.dismiss()
    expect([rsvp.wordCount.value, rsvp.capturedText.value, rsvp.progress.value, vi.getTimerCount()]).toEqual([
      0,
      '',
      0,
      0,
    ])
  })

  it('reports progress and the words around the current one', () => {
    const { rsvp } = reader()
    rsvp.play(Array.from({ length: 30 }, (_, i) => `w${i}`).join(' '))
    vi.advanceTimersByTime(150 * 20)
    expect(rsvp.progress.value).toBe(67)
    expect(rsvp.contextWindow.value).toEqual({
      before: Array.from({ length: 15 }, (_, i) => `w${i + 5}`).join(' '),
      current: 'w20',
      after: Array.from({ length: 9 }, (_, i) => `w${i + 21}`).join(' '),
    })
  })
})
