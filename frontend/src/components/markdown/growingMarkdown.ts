// A reply that grows is rendered again many times a second, and rendering it whole each time costs
// more the longer it gets. Its finished blocks do not change as text is added after them, so they
// are rendered once: where a block at the top level starts after a blank line, what comes before
// it is finished. Each step parses only the text after the last such start; the markup of the
// blocks it finds finished is handed out once and kept, and the rest is rendered anew.
import { markdownRenderer } from './markdown'

/** One step of a growing render: markup to add after what was kept, then the unfinished end's. */
export interface GrowingStep {
  /** What was kept no longer leads the text: the markup is `kept` + `rest` from nothing. */
  reset: boolean
  /** Markup of blocks finished with this step, to be kept from now on. */
  kept: string
  /** Markup of the unfinished end, rendered anew at every step. */
  rest: string
}

// A reference definition ("[x]: url") changes links anywhere in the text, also before it.
const REFERENCE = /^ {0,3}\[[^\]\n]+\]:/m
const BLANK = /^[ \t]*$/

/** Renders successive versions of one growing text; each step parses only its unfinished end. */
export function growingMarkdown() {
  const md = markdownRenderer()
  // The source whose blocks were handed out as finished.
  let kept = ''
  let references = false
  let searched = 0

  function whole(source: string, reset: boolean): GrowingStep {
    kept = ''
    return { reset, kept: '', rest: md.render(source) }
  }

  return {
    step(source: string): GrowingStep {
      const reset = !source.startsWith(kept)
      if (reset) {
        kept = ''
        references = false
        searched = 0
      }
      // Searched from the start of the line the last search ended in.
      const from = source.lastIndexOf('\n', Math.max(0, searched - 1)) + 1
      if (!references) references = REFERENCE.test(source.slice(from))
      searched = source.length
      if (references) return whole(source, reset || kept !== '')
      const tail = source.slice(kept.length)
      // The parser counts a lone carriage return as a line end; lines here are counted by "\n".
      if (tail.includes('\r')) return { reset, kept: '', rest: md.render(tail) }
      const env = {}
      const tokens = md.parse(tail, env)
      const lines = tail.split('\n')
      // The last line may still be growing: no block starting on it counts as a cut.
      const complete = lines.length - 1
      let cut = -1
      for (let i = tokens.length - 1; i > 0; i--) {
        const token = tokens[i]!
        if (token.level !== 0 || token.nesting === -1 || !token.map) continue
        const line = token.map[0]
        if (line > 0 && line < complete && BLANK.test(lines[line - 1]!)) {
          cut = i
          break
        }
      }
      if (cut < 0) return { reset, kept: '', rest: md.renderer.render(tokens, md.options, env) }
      const finished = tokens.slice(0, cut)
      const offset = lines.slice(0, tokens[cut]!.map![0]).reduce((sum, line) => sum + line.length + 1, 0)
      kept = source.slice(0, kept.length + offset)
      return {
        reset,
        kept: md.renderer.render(finished, md.options, env),
        rest: md.renderer.render(tokens.slice(cut), md.options, env),
      }
    },
  }
}
