// Paths typed into a terminal for the user (dropped files, attachments) reach a shell or an agent's
// prompt: a blank, a quote or a "$(...)" in a file name must stay part of the name.

const PLAIN = /^[A-Za-z0-9_@%+=:,./-]+$/
const CONTROL = /[\x00-\x1f\x7f]/
const ESCAPES: Record<string, string> = { '\n': '\\n', '\r': '\\r', '\t': '\\t', '\\': '\\\\', "'": "\\'" }

/**
 * POSIX single-quoting; names of only safe characters stay as they are. A name with a line break
 * or another control character is written as $'...' with escapes instead, so no raw control byte
 * reaches the terminal, where a carriage return would end the line being typed.
 */
export function shellQuote(text: string): string {
  if (text !== '' && PLAIN.test(text)) return text
  if (CONTROL.test(text)) {
    const body = text.replace(
      /[\x00-\x1f\x7f\\']/g,
      (c) => ESCAPES[c] ?? `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`,
    )
    return `$'${body}'`
  }
  return `'${text.replace(/'/g, `'\\''`)}'`
}

/** Decodes a "pty-output" chunk to bytes, so a character cut between two chunks joins up again. */
export function base64Bytes(data: string): Uint8Array {
  const binary = atob(data)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// Encoded a piece at a time: a piece of a multiple of three bytes encodes to exactly its share of
// the whole, and no string of the whole file's bytes is ever built.
const PIECE = 3 * 0x4000

export function bytesToBase64(bytes: Uint8Array): string {
  const pieces: string[] = []
  for (let i = 0; i < bytes.length; i += PIECE) {
    pieces.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + PIECE) as unknown as number[])))
  }
  return pieces.join('')
}
