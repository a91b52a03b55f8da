// A credential's refresh command line as program and arguments: blanks separate words, a single or
// double quote runs to the same quote (blanks inside stay), quotes are dropped, nothing escapes.
export function remediationWords(line: string): { program: string; args: string[] } {
  const words: string[] = []
  let word = ''
  let quote: string | null = null
  let started = false
  for (const ch of line) {
    if (quote) {
      if (ch === quote) quote = null
      else word += ch
    } else if (ch === '"' || ch === "'") {
      quote = ch
      started = true
    } else if (/\s/.test(ch)) {
      if (word !== '') words.push(word)
      word = ''
      started = false
    } else {
      word += ch
      started = true
    }
  }
  if (started && word !== '') words.push(word)
  return { program: words[0] ?? 'echo', args: words.slice(1) }
}
