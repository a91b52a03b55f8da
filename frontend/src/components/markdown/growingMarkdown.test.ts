import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { growingMarkdown } from './growingMarkdown'
import { renderMarkdown } from './markdown'
import MarkdownView from './MarkdownView.vue'

// Texts whose blocks can reach back over a blank line, or look as if they could.
const texts: [string, string][] = [
  ['paragraphs', 'First **bold** line\nsecond line\n\nSecond paragraph with `code`\n\n\nThird after two blanks\n'],
  [
    'lists that end, go on loose, and nest',
    '- one\n- two\n\nAfter the list\n\n- a\n\n- b\n  - nested\n\n  still b\n\n1. first\n2) other\n\n3. more\ntext\n',
  ],
  [
    'fences with blank lines, a tilde fence and a false opener',
    '```ts\nconst a = 1\n\nAfter a blank inside\n```\n\n~~~\n```\n\nstill code\n~~~\n\n``` `not a fence`\ntext\n```\ncode\n\nHello\n```\n\nend\n',
  ],
  ['indented code', 'Intro\n\n    code line\n\n    more code\n\nText again\n'],
  ['quotes and lazy lines', '> quoted\nlazy line\n\n> second quote\n\n>\n\nafter\n'],
  ['setext headings and rules', 'Title\n=====\n\nSub\n---\n\n---\n\n***\n\nText\n---\n'],
  ['a table', 'Intro\n| a | b |\n| - | - |\n| 1 | 2 |\n\nAfter the table\n'],
  [
    'a reference defined after its use',
    'See [the docs][d] and [x].\n\nMore text\n\n[d]: https://example.com/docs\n[x]: https://example.com/x\n\nEnd\n',
  ],
  [
    'a list item holding a fence, left by a line at the margin',
    '- item\n  ```\n  code\n\ntext at the margin\n  ```\n\nafter\n\n  more\n',
  ],
  ['markup that stays text', '<div>\n\n<b>not bold</b>\n\n&amp; done\n'],
  ['windows line ends', 'One\r\n\r\nTwo\r\n- a\r\n\r\nThree\r\n'],
  ['lone carriage returns among line feeds', 'a\n\nb\r\rc\n\nd\n\ne\n'],
]

/** Every version of `text` as it grows by `size` characters, ending with the whole. */
function versions(text: string, size: number): string[] {
  const out: string[] = []
  for (let end = size; end < text.length; end += size) out.push(text.slice(0, end))
  out.push(text)
  return out
}

describe('growingMarkdown', () => {
  it.each(texts)('%s: each version reads as its whole render', (_, text) => {
    for (const size of [1, 7]) {
      const growing = growingMarkdown()
      let drawn = ''
      for (const version of versions(text, size)) {
        const step = growing.step(version)
        if (step.reset) drawn = ''
        drawn += step.kept
        expect(drawn + step.rest, `after ${JSON.stringify(version)}`).toBe(renderMarkdown(version))
      }
    }
  })

  it('keeps finished blocks and parses only what follows them', () => {
    const growing = growingMarkdown()
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} with **bold** text.`)
    let kept = ''
    let last = { reset: false, kept: '', rest: '' }
    for (let i = 1; i <= paragraphs.length; i++) {
      last = growing.step(paragraphs.slice(0, i).join('\n\n') + '\n')
      kept += last.kept
    }
    expect(last.rest).toBe('<p>Paragraph 39 with <strong>bold</strong> text.</p>\n')
    expect(kept + last.rest).toBe(renderMarkdown(paragraphs.join('\n\n') + '\n'))
  })

  it('starts again when the text is not the last one grown', () => {
    const growing = growingMarkdown()
    growing.step('One\n\nTwo\n\nThree')
    const step = growing.step('Other\n\nTwo')
    expect(step.reset).toBe(true)
    expect(step.kept + step.rest).toBe(renderMarkdown('Other\n\nTwo'))
  })
})

/** The markup drawn in `box`, with the code blocks' colouring (added after drawing) taken off. */
function uncoloured(box: Element): string {
  const copy = box.cloneNode(true) as Element
  for (const code of copy.querySelectorAll<HTMLElement>('code[data-highlighted]')) {
    // The colouring's spans go; their text stays.
    code.replaceChildren(code.textContent ?? '')
    code.classList.remove('hljs')
    if (!code.classList.length) code.removeAttribute('class')
    delete code.dataset.highlighted
  }
  return copy.innerHTML
}

describe('a growing reply on screen', () => {
  it.each(texts)('%s: drawn as a fresh render of each version', async (_, text) => {
    const wrapper = mount(MarkdownView, { props: { source: '' } })
    const box = wrapper.get('.velquist-markdown').element
    for (const version of versions(text, 5)) {
      await wrapper.setProps({ source: version })
      expect(uncoloured(box), `after ${JSON.stringify(version)}`).toBe(renderMarkdown(version))
    }
    // A text that shrinks or changes is drawn anew as well.
    await wrapper.setProps({ source: 'Changed\n\nall' })
    expect(uncoloured(box)).toBe(renderMarkdown('Changed\n\nall'))
    wrapper.unmount()
  })

  it('leaves the nodes of finished blocks alone as the reply grows', async () => {
    const wrapper = mount(MarkdownView, { props: { source: 'First paragraph\n\nSecond' } })
    await wrapper.setProps({ source: 'First paragraph\n\nSecond grows\n\nThird' })
    const box = wrapper.get('.velquist-markdown').element
    const first = box.querySelector('p')!
    first.dataset.mark = 'kept'
    for (const more of ['\n\nFourth', '\n\nFourth\n\n- a list', '\n\nFourth\n\n- a list\n- more']) {
      await wrapper.setProps({ source: 'First paragraph\n\nSecond grows\n\nThird' + more })
      expect(box.querySelector('p')).toBe(first)
      expect(first.dataset.mark).toBe('kept')
    }
    wrapper.unmount()
  })
})
