// One redraw of a reply that has grown to 2,000 lines (paragraphs, lists and code blocks between
// blank lines), as the chat does it: the markdown of the whole reply rendered again, against the
// growing renderer that renders only what follows the last finished block. Markup only; the page's
// own parse of it is not in either figure.
//
//   cd frontend && npx vitest bench --run bench/markdown_growing.bench.ts
import { bench, describe } from 'vitest'
import { growingMarkdown } from '../src/components/markdown/growingMarkdown'
import { renderMarkdown } from '../src/components/markdown/markdown'

const blocks: string[] = []
for (let i = 0; blocks.join('\n').split('\n').length < 2000; i++) {
  if (i % 7 === 3)
    blocks.push('```ts\n' + Array.from({ length: 6 }, (_, j) => `const v${j} = read(${i}, ${j})`).join('\n') + '\n```')
  else if (i % 7 === 5)
    blocks.push(Array.from({ length: 4 }, (_, j) => `- item ${j} of **list** ${i} in \`src/f${j}.ts\``).join('\n'))
  else
    blocks.push(
      Array.from({ length: 4 }, (_, j) => `Line ${j} of paragraph ${i}: the *cart* keeps its items.`).join('\n'),
    )
}
const reply = blocks.join('\n\n') + '\n\nThe last paragraph is still'
const grown = reply + ' growing'

describe('a redraw of a 2,000-line reply', () => {
  bench('the whole reply rendered again', () => {
    renderMarkdown(grown)
  })

  const growing = growingMarkdown()
  growing.step(reply)
  let turn = 0
  bench('the growing renderer', () => {
    // Two versions in turns, both led by the same finished blocks.
    growing.step(turn++ % 2 ? reply : grown)
  })
})
