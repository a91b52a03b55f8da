import { describe, expect, it } from 'vitest'
import { reconnectAddress } from './reconnectAddress'

const ORIGIN = 'http://127.0.0.1:4100'
const KEY = 'a'.repeat(64)

describe('the address pasted to reach a restarted server', () => {
  it.each([
    [
      'the first line',
      `Velquist serving at http://127.0.0.1:4200/?token=${KEY}`,
      `http://127.0.0.1:4200/?token=${KEY}`,
    ],
    ['the address', `  http://localhost:4200/?token=${KEY}\n`, `http://localhost:4200/?token=${KEY}`],
    ['the bare key', `${KEY}\n`, `${ORIGIN}/?token=${KEY}`],
    ['another host', `http://example.com/?token=${KEY}`, null],
    ['no key in the address', 'http://127.0.0.1:4200/', null],
    ['https elsewhere', `https://127.0.0.1.evil/?token=${KEY}`, null],
    ['a script address', `javascript:alert(1)//?token=${KEY}`, null],
    ['nothing', '   ', null],
  ])('%s', (_, text, expected) => {
    expect(reconnectAddress(text, ORIGIN)).toBe(expected)
  })
})
