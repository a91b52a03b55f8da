import { describe, expect, it } from 'vitest'
import { CHAT_FIT_MIN, CODE_MIN, RESIZER, fitColumns, type Columns, type ColumnsInput } from './editorColumns'

const input = (
  panel: number,
  over: { tree?: Partial<ColumnsInput['tree']>; chat?: Partial<ColumnsInput['chat']> } = {},
): ColumnsInput => ({
  panel,
  tree: { width: 220, collapsed: false, pinned: false, ...over.tree },
  chat: { width: 360, open: true, ...over.chat },
})

// The widths the panel ends with: each column at its own width under its cap, the code the rest.
function widths(given: ColumnsInput, fit: Columns) {
  const shut = given.tree.collapsed || fit.treeFolded
  const tree = shut ? 40 : Math.min(given.tree.width, fit.treeCap)
  const chat = given.chat.open ? Math.min(given.chat.width, fit.chatCap) : 0
  const resizers = (shut ? 0 : RESIZER) + (given.chat.open && !fit.chatFloating ? RESIZER : 0)
  return { tree, chat, code: given.panel - tree - resizers - (fit.chatFloating ? 0 : chat) }
}

describe('fitting the editor columns', () => {
  it.each([
    // panel, options, tree, chat, code, folded, floating
    ['a wide panel keeps every width', 1400, {}, 220, 360, 812, false, false],
    ['the chat narrows first', 900, {}, 220, 272, CODE_MIN, false, false],
    ['then the tree', 832, {}, 184, CHAT_FIT_MIN, CODE_MIN, false, false],
    ['then the tree folds to its strip', 712, {}, 40, 268, CODE_MIN, true, false],
    [
      'a tree the user opened again stays, and the chat floats',
      712,
      { tree: { pinned: true } },
      220,
      CHAT_FIT_MIN,
      488,
      false,
      true,
    ],
    ['the canvas of a 1000 px window floats the chat at its narrowest', 552, {}, 40, CHAT_FIT_MIN, 512, true, true],
    ['a panel too narrow for both floats the chat over the code', 432, {}, 40, CHAT_FIT_MIN, 392, true, true],
    ['a collapsed tree stays collapsed', 712, { tree: { collapsed: true } }, 40, 268, CODE_MIN, false, false],
    ['a narrow chat is not widened', 1000, { chat: { width: 280 } }, 220, 280, 492, false, false],
    [
      'without the chat the tree keeps its width beside the code',
      712,
      { chat: { open: false } },
      220,
      0,
      488,
      false,
      false,
    ],
    ['and narrows, then folds, before the code does', 560, { chat: { open: false } }, 156, 0, CODE_MIN, false, false],
    ['a narrow panel without the chat folds the tree', 432, { chat: { open: false } }, 40, 0, 392, true, false],
  ])('%s', (_, panel, over, tree, chat, code, folded, floating) => {
    const given = input(panel, over)
    const fit = fitColumns(given)
    expect({ ...widths(given, fit), folded: fit.treeFolded, floating: fit.chatFloating }).toEqual({
      tree,
      chat,
      code,
      folded,
      floating,
    })
  })

  it('lets a column be dragged wider only into room the code can spare', () => {
    const given = input(1600)
    const fit = fitColumns(given)
    expect(fit.treeCap).toBe(1600 - 2 * RESIZER - CODE_MIN - 360)
    expect(fit.chatCap).toBe(1600 - 2 * RESIZER - CODE_MIN - 220)
  })
})
