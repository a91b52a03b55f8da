// Text rules of the prompt composer: where the caret's line starts, whether the caret stands in an
// "@" mention, and how text is spliced in around the caret. Plain functions over (text, caret) so
// the composable and its tests share them.

/** Index just after the last line feed before the caret (0 on the first line). */
export function lineStart(text: string, caret: number): number {
  return text.lastIndexOf('\n', caret - 1) + 1
}

/** The text from the start of the caret's line up to the caret. */
export function caretLine(text: string, caret: number): string {
  return text.slice(lineStart(text, caret), caret)
}

/** The slash query of the caret's line ("/sta" gives "sta"), or null when the line has no leading "/". */
export function slashQueryAt(text: string, caret: number): string | null {
  const line = caretLine(text, caret)
  return line.startsWith('/') ? line.slice(1) : null
}

const isBlank = (ch: string) => /\s/u.test(ch)

/**
 * The mention the caret stands in: the "@" position and the lower-cased text after it. An "@" counts
 * only at the start of the text or after white space, and white space before any "@" ends the search.
 */
export function mentionAt(text: string, caret: number): { start: number; query: string } | null {
  for (let i = caret - 1; i >= 0; i--) {
    const ch = text[i]!
    if (isBlank(ch)) return null
    if (ch === '@') {
      if (i > 0 && !isBlank(text[i - 1]!)) return null
      return { start: i, query: text.slice(i + 1, caret).toLowerCase() }
    }
  }
  return null
}

/** `text` with [from, to) replaced by `insert`, and the caret just after the inserted text. */
export function splice(text: string, from: number, to: number, insert: string): { text: string; caret: number } {
  return { text: text.slice(0, from) + insert + text.slice(to), caret: from + insert.length }
}

/** The last "/" segment of a path (the whole path without one). */
export const shortName = (path: string) => path.slice(path.lastIndexOf('/') + 1)

/** The lower-cased text after the last "." of the path; the whole path, lower-cased, without one. */
export function fileExtension(path: string): string {
  const dot = path.lastIndexOf('.')
  return (dot < 0 ? path : path.slice(dot + 1)).toLowerCase()
}

/**
 * A fenced block of command output. The closing fence gets a line of its own even when the output
 * has no final line feed: a fence glued to the text would leave the block open in Markdown.
 */
export function fenced(body: string, info = ''): string {
  return `\`\`\`${info}\n${body}${body.endsWith('\n') ? '' : '\n'}\`\`\``
}
