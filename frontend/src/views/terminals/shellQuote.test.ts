/// <reference types="node" />
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { base64Bytes, bytesToBase64, shellQuote } from '../../components/terminal/shellQuote'

const QUOTED: [string, string][] = [
  ['/tmp/ve/1a2b3c4d/0f0f0f0f.png', '/tmp/ve/1a2b3c4d/0f0f0f0f.png'],
  ['/home/me/My Files/a b.txt', "'/home/me/My Files/a b.txt'"],
  ["/home/me/it's.txt", "'/home/me/it'\\''s.txt'"],
  ['/home/me/"quoted".txt', `'/home/me/"quoted".txt'`],
  ['/tmp/x.$(reboot)', "'/tmp/x.$(reboot)'"],
  ['/tmp/$(rm -rf ~).txt', "'/tmp/$(rm -rf ~).txt'"],
  ['/tmp/a;b|c&d`e`', "'/tmp/a;b|c&d`e`'"],
  ['/tmp/${HOME}*?[a]~!#', "'/tmp/${HOME}*?[a]~!#'"],
  ['/tmp/grüße/日本.txt', "'/tmp/grüße/日本.txt'"],
  ['/tmp/two\nlines.txt', "$'/tmp/two\\nlines.txt'"],
  ["/tmp/cr\r'tab\t\\.txt", "$'/tmp/cr\\r\\'tab\\t\\\\.txt'"],
  ['/tmp/\x1b[31mred', "$'/tmp/\\x1b[31mred'"],
  ['', "''"],
]

describe('paths typed into a terminal', () => {
  it.each(QUOTED)('%j is typed as %s', (path, typed) => {
    expect(shellQuote(path)).toBe(typed)
  })

  it('every quoted path reaches a real shell as exactly one word, unchanged', () => {
    for (const [path] of QUOTED) {
      const words = execFileSync('bash', ['--norc', '-c', `printf '%s\\0' ${shellQuote(path)}`], { encoding: 'utf8' })
      expect(words).toBe(`${path}\0`)
    }
  })

  it('keeps bytes exact through Base64, a character cut between two chunks included', () => {
    const bytes = new TextEncoder().encode('grüße ✓')
    const chunks = [bytes.subarray(0, 4), bytes.subarray(4)].map((part) => base64Bytes(bytesToBase64(part)))
    const decoder = new TextDecoder()
    expect(chunks.map((c) => decoder.decode(c, { stream: true })).join('') + decoder.decode()).toBe('grüße ✓')
  })
})
