// What a dropped or pasted file costs before it is sent: its bytes as standard Base64, 16 MiB, by
// the page's encoder (a piece at a time), by the encoder it replaced (one string of the whole
// file, then one btoa), and by Node's native encoder, the limit a script encoder can get near.
//
//   cd frontend && npx vitest bench --run bench/attachment_upload.bench.ts
/// <reference types="node" />
import { bench, describe } from 'vitest'
import { bytesToBase64 } from '../src/components/terminal/shellQuote'

const bytes = new Uint8Array(16 * 1024 * 1024)
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24

function wholeString(b: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < b.length; i += 0x8000) binary += String.fromCharCode(...b.subarray(i, i + 0x8000))
  return btoa(binary)
}

describe('Base64 of a 16 MiB file', () => {
  bench('bytesToBase64, in pieces (page)', () => void bytesToBase64(bytes), { iterations: 5 })
  bench('one string, one btoa (before)', () => void wholeString(bytes), { iterations: 3 })
  bench('Buffer (native)', () => void Buffer.from(bytes.buffer).toString('base64'), { iterations: 5 })
})
