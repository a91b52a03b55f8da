import { describe, expect, it } from 'vitest'
import { base64Bytes, bytesToBase64, shellQuote } from '../../components/terminal/shellQuote'

describe('paths typed into a terminal', () => {
  it.each([
    ['/tmp/ve/1a2b3c4d/0f0f0f0f.png', '/tmp/ve/1a2b3c4d/0f0f0f0f.png'],
    ['/home/me/My Files/a b.txt', "'/home/me/My Files/a b.txt'"],
    ["/home/me/it's.txt", "'/home/me/it'\\''s.txt'"],
    ['/tmp/$(rm -rf ~).txt', "'/tmp/$(rm -rf ~).txt'"],
    ['/tmp/a;b|c&d`e`', "'/tmp/a;b|c&d`e`'"],
    ['', "''"],
  ])('%s is typed as %s', (path, typed) => {
    expect(shellQuote(path)).toBe(typed)
  })

  it('keeps bytes exact through Base64, a character cut between two chunks included', () => {
    const bytes = new TextEncoder().encode('grüße ✓')
    const chunks = [bytes.subarray(0, 4), bytes.subarray(4)].map((part) => base64Bytes(bytesToBase64(part)))
    const decoder = new TextDecoder()
    expect(chunks.map((c) => decoder.decode(c, { stream: true })).join('') + decoder.decode()).toBe('grüße ✓')
  })
})
