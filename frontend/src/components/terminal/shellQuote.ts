// Paths typed into a terminal for the user (dropped files, attachments) reach a shell or an agent's
// prompt: a blank, a quote or a "$(...)" in a file name must stay part of the name.

const PLAIN = /^[A-Za-z0-9_@%+=:,./-]+$/

/** POSIX single-quoting; names of only safe characters stay as they are. */
export function shellQuote(text: string): string {
  if (text !== '' && PLAIN.test(text)) return text
  return `'${text.replace(/'/g, `'\\''`)}'`
}

/** Decodes a "pty-output" chunk to bytes, so a character cut between two chunks joins up again. */
export function base64Bytes(data: string): Uint8Array {
  const binary = atob(data)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}
