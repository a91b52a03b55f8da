// What the user pastes to get back to a restarted `velquist --serve`: its first line, the address
// in it, or the bare key from its token file. Only an address of this machine is followed.

const ADDRESS = /https?:\/\/[^\s]+/
const KEY = /^[0-9A-Za-z_-]{16,}$/
const LOOPBACK = new Set(['127.0.0.1', 'localhost'])

/** The address to open, or null when the text holds no usable one. */
export function reconnectAddress(text: string, origin: string): string | null {
  const given = text.trim()
  if (KEY.test(given)) return `${origin}/?token=${given}`
  const found = ADDRESS.exec(given)?.[0]
  if (!found) return null
  let url: URL
  try {
    url = new URL(found)
  } catch {
    return null
  }
  if (url.protocol !== 'http:' || !LOOPBACK.has(url.hostname) || !url.searchParams.get('token')) return null
  return url.href
}
