import { describe, expect, it } from 'vitest'
import { fenced, mentionAt, slashQueryAt } from './promptText'

// "|" marks the caret in each case.
const at = (marked: string) => ({ text: marked.replace('|', ''), caret: marked.indexOf('|') })

describe('the slash query of the caret line', () => {
  it.each([
    ['/|', ''],
    ['/sta|', 'sta'],
    ['fix the cart\n/sta|', 'sta'],
    ['/review my code|', 'review my code'],
    ['/sta|tus', 'sta'],
    ['say /sta|', null],
    [' /sta|', null],
    ['/first\nsecond|', null],
    ['', null],
  ])('%j gives %j', (marked, query) => {
    const { text, caret } = at(marked.includes('|') ? marked : `${marked}|`)
    expect(slashQueryAt(text, caret)).toBe(query)
  })
})

describe('the mention at the caret', () => {
  it.each([
    ['@|', { start: 0, query: '' }],
    ['a @B|', { start: 2, query: 'b' }],
    ['line\n@We|', { start: 5, query: 'we' }],
    ['tab\t@x|', { start: 4, query: 'x' }],
    ['x@y|', null],
    ['mail a@b.c|', null],
    ['a @b |', null],
    ['a @b c|', null],
    ['no mention|', null],
    ['@a@b|', null],
    ['a @src/ca|rt', { start: 2, query: 'src/ca' }],
  ])('%j gives %j', (marked, expected) => {
    const { text, caret } = at(marked)
    expect(mentionAt(text, caret)).toEqual(expected)
  })
})

describe('fenced output', () => {
  it('closes the fence on its own line whether or not the output ends with a line feed', () => {
    expect(fenced('Working tree clean — no changes')).toBe('```\nWorking tree clean — no changes\n```')
    expect(fenced(' M a.ts\n', 'git status')).toBe('```git status\n M a.ts\n```')
  })
})
