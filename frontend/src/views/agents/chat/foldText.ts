// Where a long text is cut for its folded form: by lines, and by characters for a paste that is one
// enormous line.

export const FOLD_AFTER_LINES = 20
export const FOLDED_LINES = 12
const FOLDED_CHARACTERS = 2000

export interface Fold {
  folded: boolean
  /** The part shown while folded. */
  head: string
  /** How many lines the whole text has. */
  lines: number
}

export function foldText(text: string): Fold {
  let lines = 1
  let cut = -1
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) {
    lines += 1
    if (lines === FOLDED_LINES + 1) cut = i
  }
  if (lines <= FOLD_AFTER_LINES && text.length <= FOLDED_CHARACTERS * 2) return { folded: false, head: text, lines }
  let head = cut === -1 || lines <= FOLD_AFTER_LINES ? text : text.slice(0, cut)
  if (head.length > FOLDED_CHARACTERS) head = `${head.slice(0, FOLDED_CHARACTERS)}…`
  return { folded: true, head, lines }
}
