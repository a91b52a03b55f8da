import { describe, expect, it } from 'vitest'
import type { SessionEvent } from '../../stores/agents'
import { eventText, LineEditor, type EventTextState } from './sessionEventText'

const ev = (
  eventType: SessionEvent['eventType'],
  content: string,
  extra: Partial<SessionEvent> = {},
): SessionEvent => ({
  id: 'e',
  sessionId: 's',
  eventType,
  content,
  timestamp: 0,
  ...extra,
})
// What a reader sees, without the colours.
const plain = (text: string) => text.replace(/\x1b\[[\d;]+m/g, '')

describe('a chat-mode terminal writes events', () => {
  it('keeps one dim italic block for a run of thinking, closed before the output', () => {
    const state: EventTextState = { thinking: false }
    const text = [ev('thinking', 'a'), ev('thinking', 'b'), ev('output', 'c\nd')]
      .map((e) => eventText(e, state))
      .join('')
    expect(text).toBe('\r\n\x1b[2;3mab\x1b[0m\r\nc\r\nd')
  })

  it.each([
    ['exited:0', '\r\nSession complete\r\nType a follow-up or switch to Chat...\r\n'],
    ['exited:1', '\r\nExited with code 1\r\nType a follow-up or switch to Chat...\r\n'],
  ])('%s ends the session', (content, expected) => {
    expect(plain(eventText(ev('status', content), { thinking: false }))).toBe(expected)
  })

  it('a failed exit that comes as an error event still closes thinking and ends the session', () => {
    const state = { thinking: true }
    expect(plain(eventText(ev('error', 'exited:2'), state))).toBe(
      '\r\n\r\nExited with code 2\r\nType a follow-up or switch to Chat...\r\n',
    )
    expect(state.thinking).toBe(false)
  })

  it('shows at most five lines of each side of a diff, and nothing for an unreadable one', () => {
    const old = Array.from({ length: 12 }, (_, i) => `o${i}`).join('\n')
    const text = plain(
      eventText(ev('file_change', 'Edit', { filePath: 'a.ts', diff: JSON.stringify({ old, new: 'n0' }) }), {
        thinking: false,
      }),
    )
    expect(text.match(/ {2}- o\d/g)).toHaveLength(5)
    expect(text).toContain('  + n0')
    expect(plain(eventText(ev('file_change', '', { filePath: 'a.ts', diff: '{oops' }), { thinking: false }))).toBe(
      '\r\nEdit  a.ts\r\n',
    )
  })

  it('started and result do not close a thinking block', () => {
    const state = { thinking: true }
    eventText(ev('status', 'started'), state)
    eventText(ev('status', 'result: done'), state)
    expect(state.thinking).toBe(true)
  })
})

describe('the typed line', () => {
  it('edits locally and sends the line with a line feed on Enter', () => {
    const editor = new LineEditor()
    const sent = ['a', 'b', '\x7f', 'c', '\r'].flatMap((key) => editor.feed(key).send)
    expect(sent).toEqual(['ac\n'])
  })

  it('sends Ctrl+C alone and forgets the line; ignores an empty Enter and other control keys', () => {
    const editor = new LineEditor()
    expect(editor.feed('xy\x03').send).toEqual(['\x03'])
    expect(editor.feed('\r\x1b\t').send).toEqual([])
    expect(editor.feed('z\r').send).toEqual(['z\n'])
  })
})
