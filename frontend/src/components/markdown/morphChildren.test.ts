import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { renderMarkdown } from './markdown'
import MarkdownView from './MarkdownView.vue'
import { morphChildren } from './morphChildren'

function parsed(html: string): DocumentFragment {
  const template = document.createElement('template')
  template.innerHTML = html
  return template.content
}
function drawn(html: string): HTMLElement {
  const box = document.createElement('div')
  box.append(parsed(html))
  return box
}

describe('morphChildren', () => {
  // Each version of a growing or changing reply ends up as a fresh render of it would be.
  it.each([
    ['lines added to a paragraph', 'Line 1: the **cart**\n', 'Line 1: the **cart**\nLine 2: `src/cart.ts`\nLine 3'],
    ['a paragraph that becomes a list', 'one', '- one\n- two'],
    ['a list that becomes a paragraph', '- one\n- two', 'one'],
    ['text shortened', 'alpha beta gamma\n\ndelta', 'alpha'],
    ['a link whose target changes', '[x](https://a.example)', '[x](https://b.example) and more'],
    ['a code fence that grows', '```ts\nconst a = 1', '```ts\nconst a = 1\nconst b = 2\n```\n\nafter'],
    ['from nothing', '', 'text'],
    ['to nothing', 'text', ''],
  ])('%s', (_, before, after) => {
    const box = drawn(renderMarkdown(before))
    morphChildren(box, parsed(renderMarkdown(after)))
    expect(box.innerHTML).toBe(renderMarkdown(after))
  })

  it('keeps the nodes of what did not change', () => {
    const box = drawn(renderMarkdown('Line 1: **cart**\n\nLine 2'))
    const [first, second] = box.querySelectorAll('p')
    const bold = box.querySelector('strong')
    morphChildren(box, parsed(renderMarkdown('Line 1: **cart**\n\nLine 2 grows\n\nLine 3')))
    const now = box.querySelectorAll('p')
    expect([now[0], now[1], box.querySelector('strong')]).toEqual([first, second, bold])
    expect(now[1]!.textContent).toBe('Line 2 grows')
    expect(now).toHaveLength(3)
  })

  it('keeps a coloured code block while its code is the same, and replaces it once the code changes', () => {
    const source = 'text\n\n```ts\nconst a = 1\n```'
    const box = drawn(renderMarkdown(source))
    const code = box.querySelector('code')!
    // What the highlighter leaves behind.
    code.innerHTML = '<span class="hljs-keyword">const</span> a = 1\n'
    code.classList.add('hljs')
    code.dataset.highlighted = 'yes'

    morphChildren(box, parsed(renderMarkdown(`${source}\n\nmore text`)))
    expect(box.querySelector('code')).toBe(code)
    expect(code.querySelector('.hljs-keyword')).not.toBeNull()
    expect(box.lastElementChild!.textContent).toBe('more text')

    morphChildren(box, parsed(renderMarkdown('text\n\n```ts\nconst a = 2\n```')))
    const replaced = box.querySelector('code')!
    expect(replaced).not.toBe(code)
    expect(replaced.dataset.highlighted).toBeUndefined()
    expect(box.innerHTML).toBe(renderMarkdown('text\n\n```ts\nconst a = 2\n```'))
  })
})

describe('MarkdownView', () => {
  it('draws a growing reply as a fresh view of its text would, keeping what was drawn', async () => {
    const first = 'Line 1: the **cart**\n'
    const row = mount(MarkdownView, { props: { source: first } })
    expect(row.html()).toBe(mount(MarkdownView, { props: { source: first } }).html())
    const bold = row.find('strong').element
    const grown = `${first}Line 2: \`src/cart.ts\`\n\n- one`
    await row.setProps({ source: grown })
    expect(row.html()).toBe(mount(MarkdownView, { props: { source: grown } }).html())
    expect(row.find('strong').element).toBe(bold)
  })
})
